# A Tk toplevel titled with the first argument, for tests that need a real Tk client.
wm title . [lindex $argv 0]
wm geometry . 200x100
