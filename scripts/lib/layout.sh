# The main window's designed places for the scripts that drive it, read from the one place that
# holds them for the program too: src/unit1_layout.h (and the design text height from
# src/platform/forms/design.h). Sourced from the tree's root.

# The designed place of a control (Form1, Button1, ListBox1, ...): "left top width height".
layout_place() {
  local place
  place=$(sed -n "s/^inline constexpr forms::TBounds k$1Bounds{\([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)};$/\1 \2 \3 \4/p" src/unit1_layout.h)
  [ -n "$place" ] || { echo "layout.sh: no place of $1 in src/unit1_layout.h" >&2; return 1; }
  echo "$place"
}

# The height of one line of the list, and the text height the design was made at.
list_item_height=$(sed -n 's/^inline constexpr int kListBox1ItemHeight = \([0-9]*\);$/\1/p' src/unit1_layout.h)
design_text_height=$(sed -n 's/^inline constexpr int DesignTextHeight = \([0-9]*\);$/\1/p' src/platform/forms/design.h)
[ -n "$list_item_height" ] && [ -n "$design_text_height" ] ||
  { echo "layout.sh: the design values are not where they were" >&2; return 1; }

# A design value scaled by the program's rounding (halves away from zero) for text height $2.
design_scale() { echo $((($1 * $2 + design_text_height / 2) / design_text_height)); }
