# Builds a GNOME Shell extension folder from its two parts: the text shared by an extension's two
# forms (`core`, pasted where `extension.js.in` names @PLACEHOLDER@) and the form's own
# extension.js.in and metadata.json in SOURCE_DIR/UUID. The folder is BINARY_DIR/UUID.
function(tamvirel_gnome_extension uuid core placeholder)
    file(READ ${core} text)
    set(${placeholder} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${core})
    configure_file(${uuid}/extension.js.in ${uuid}/extension.js @ONLY)
    configure_file(${uuid}/metadata.json ${uuid}/metadata.json COPYONLY)
endfunction()
