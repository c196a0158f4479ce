# Client code of a Wayland protocol, generated from its vendored XML by wayland-scanner at build
# time: wayland_protocol_client(TARGET XML) adds the glue to TARGET and puts the header
# (NAME-client-protocol.h) on its include path and on that of whatever links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
    find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()

function(wayland_protocol_client target xml)
    get_filename_component(name "${xml}" NAME_WE)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/protocols")
    set(header "${dir}/${name}-client-protocol.h")
    set(code "${dir}/${name}-protocol.c")
    add_custom_command(
        OUTPUT "${header}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND "${WAYLAND_SCANNER}" client-header "${xml}" "${header}"
        DEPENDS "${xml}"
        COMMENT "wayland-scanner client-header ${name}")
    add_custom_command(
        OUTPUT "${code}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND "${WAYLAND_SCANNER}" private-code "${xml}" "${code}"
        DEPENDS "${xml}"
        COMMENT "wayland-scanner private-code ${name}")
    target_sources(${target} PRIVATE "${header}" "${code}")
    target_include_directories(${target} PUBLIC "${dir}")
    target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
