#!/usr/bin/env bash
# Writes resources/Acknowledgments.txt, the notice text of Help > Acknowledgments, from the
# licence files that Debian 12 installs with the libraries the program links. Run it again
# when a library joins the build; the result is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=resources/Acknowledgments.txt
doc=/usr/share/doc
lic=/usr/share/common-licenses

section() {  # NAME VERSION URL FILE...
  local name=$1 version=$2 url=$3
  shift 3
  printf '%s\n%s %s\n%s\n\n' "$(printf '=%.0s' {1..78})" "$name" "$version" "$url"
  for f in "$@"; do cat "$f"; printf '\n'; done
}

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null | sed 's/^[0-9]*://; s/[-+].*//; s/[.]dfsg//'; }

wxlicence=$(mktemp)
trap 'rm -f "$wxlicence"' EXIT
# The wxWindows Library Licence, the last text of wx's long copyright file.
sed -n '/wxWindows Library Licence, Version 3.1/,$p' $doc/libwxbase3.2-1/copyright >"$wxlicence"

{
  printf 'Vantorel Quillmark may use portions of the following open source software projects, the use of which is gratefully acknowledged:\n\n'
  section "wxWidgets" "$(version libwxgtk3.2-dev)" "https://www.wxwidgets.org/" "$wxlicence"
  section "LibRaw" "$(version libraw-dev)" "https://www.libraw.org/" $doc/libraw20/copyright $lic/LGPL-2.1
  section "libjxl (JPEG XL reference implementation)" "$(version libjxl-dev)" "https://github.com/libjxl/libjxl" $doc/libjxl0.7/copyright
  section "libjpeg-turbo" "$(version libjpeg62-turbo-dev)" "https://libjpeg-turbo.org/" $doc/libjpeg62-turbo/copyright
  section "Exempi" "$(version libexempi-dev)" "https://libopenraw.freedesktop.org/exempi/" $doc/libexempi8/copyright
  section "OpenCV" "$(version libopencv-core-dev)" "https://opencv.org/" $doc/libopencv-core406/copyright $lic/Apache-2.0
  section "TinyXML-2" "$(version libtinyxml2-dev)" "https://github.com/leethomason/tinyxml2" $doc/libtinyxml2-9/copyright
  section "libpng" "$(version libpng-dev)" "http://www.libpng.org/pub/png/libpng.html" $doc/libpng16-16/copyright
  section "zlib" "$(version zlib1g-dev)" "https://zlib.net/" $doc/zlib1g/copyright
} | sed 's/[[:space:]]*$//' | tr -d '\r' >"$out"
echo "wrote $out ($(wc -c <"$out") bytes)"
