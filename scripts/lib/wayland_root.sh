# Sourced by scripts/wayland_root.sh (and its test): where to build the root of the newer Debian
# from, and whether a kept root is fit to be used.

# Prints, in apt's order, the URIs of the archives that the apt sources below APT_DIR (/etc/apt
# on a machine) name for the release CODENAME itself, component main: in one-line form
# (sources.list, sources.list.d/*.list) or deb822 form (sources.list.d/*.sources, skipping
# `Enabled: no`); only http and https URIs of plain characters (host, port and path: they go
# on to wget and debootstrap), and no -updates, -security or -backports suite.
wayland_root_mirror_candidates() {
  local apt_dir=$1 codename=$2 files=() f
  [ -f "$apt_dir/sources.list" ] && files+=("$apt_dir/sources.list")
  for f in "$apt_dir"/sources.list.d/*.list "$apt_dir"/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v codename="$codename" '
    function has(list, word,   w, n, i) {
      n = split(list, w, " ")
      for (i = 1; i <= n; i++) if (w[i] == word) return 1
      return 0
    }
    function consider(types, uris, suites, components,   u, n, i) {
      if (!has(types, "deb") || !has(suites, codename) || !has(components, "main")) return
      n = split(uris, u, " ")
      for (i = 1; i <= n; i++)
        if (u[i] ~ /^https?:\/\/[A-Za-z0-9._~:\/%+-]+$/ && !(u[i] in printed)) {
          printed[u[i]] = 1
          print u[i]
        }
    }
    function flush() {
      if (tolower(field_value["enabled"]) != "no")
        consider(field_value["types"], field_value["uris"], field_value["suites"],
                 field_value["components"])
      split("", field_value)
      field = ""
    }
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    /^[[:space:]]*#/ { next }
    !deb822 {
      line = $0
      sub(/#.*/, "", line)
      gsub(/\[[^]]*\]/, " ", line)
      n = split(line, w, " ")
      components = ""
      for (i = 4; i <= n; i++) components = components " " w[i]
      if (n >= 4) consider(w[1], w[2], w[3], components)
      next
    }
    /^[[:space:]]*$/ { flush(); next }
    /^[[:space:]]/ { if (field != "") field_value[field] = field_value[field] " " $0; next }
    {
      field = tolower($0)
      sub(/:.*/, "", field)
      value = $0
      sub(/^[^:]*:[[:space:]]*/, "", value)
      field_value[field] = value
    }
    END { flush() }
  ' "${files[@]}"
}

# Succeeds when the stamp file STAMP says its root was built by a script of VERSION or newer,
# for SUITE, with every one of PACKAGES.
wayland_root_stamp_fits() {
  local stamp=$1 version=$2 suite=$3
  shift 3
  [ -f "$stamp" ] || return 1
  awk -v version="$version" -v suite="$suite" -v wanted="$*" '
    $1 == "script" { built = $2 }
    $1 == "suite" { same_suite = $2 == suite }
    $1 == "packages" { for (i = 2; i <= NF; i++) held[$i] = 1 }
    END {
      if (built !~ /^[0-9]+$/ || built + 0 < version + 0 || !same_suite) exit 1
      n = split(wanted, w, " ")
      for (i = 1; i <= n; i++) if (!(w[i] in held)) exit 1
    }
  ' "$stamp"
}
