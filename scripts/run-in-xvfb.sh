#!/usr/bin/env bash
# Runs a window program on a private X server with a pinned look, so that layouts and
# screenshots do not depend on the desktop of whoever runs it:
#   scripts/run-in-xvfb.sh PROGRAM [ARGS...]
# Adwaita theme (GTK_THEME from the caller wins, e.g. Adwaita:dark), DejaVu fonts only,
# 96 dpi, scale 1, a throw-away HOME, no session bus, no accessibility bridge.
# The screen is 1920x1080 unless QM_XVFB_SCREEN=WIDTHxHEIGHT says otherwise.
set -euo pipefail

home=$(mktemp -d "${TMPDIR:-/tmp}/qm-xvfb-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/gtk-3.0" "$home/.cache" "$home/.local/share" "$home/run"
chmod 700 "$home/run"

cat > "$home/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$home/.cache/fontconfig</cachedir>
  <alias binding="same"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>Sans</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias binding="same"><family>Monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
CONF
cat > "$home/.config/gtk-3.0/settings.ini" <<INI
[Settings]
gtk-font-name=DejaVu Sans 10
gtk-theme-name=Adwaita
gtk-enable-animations=false
INI

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
export FONTCONFIG_FILE="$home/fonts.conf"
export GTK_THEME="${GTK_THEME:-Adwaita}"
export GDK_BACKEND=x11 GDK_SCALE=1 GDK_DPI_SCALE=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER

# -a looks for a free display from -n upwards; a random start keeps parallel runs apart.
rc=0
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 ${QM_XVFB_SCREEN:-1920x1080}x24 -dpi 96" "$@" || rc=$?
exit "$rc"
