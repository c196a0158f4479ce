# A Tk toplevel titled with the first argument and a dialog it owns (wm transient: ICCCM's
# WM_TRANSIENT_FOR) titled with the second, for tests of a real program's dialog.
wm title . [lindex $argv 0]
wm geometry . 240x120+700+200
toplevel .dialog
wm title .dialog [lindex $argv 1]
wm geometry .dialog 160x80+760+260
wm transient .dialog .
