#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop integration as the desktops see it, from `cmake --install` into
# a scratch prefix named by XDG_DATA_DIRS: GIO loads and launches the menu
# entry, a folder still opens in the file manager (Ostrail is no folder
# opener), and each file manager's action file is read with the parser that
# file manager family uses (GLib's key files for Nemo and the FileManager-
# Actions readers PCManFM, PCManFM-Qt and Caja; KDE's KConfig for Dolphin),
# labelled by each file manager's own rule with a name that says Ostrail in
# every locale the file carries, and runs `ostrail` with exactly the selected
# folders. Stand-ins on PATH record what would be started, so no window opens.
# pcmanfm_test.sh runs the FileManager-Actions file in a real PCManFM.
# Usage: file_manager_test.sh BUILD_DIR
set -uo pipefail
build=$1

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v gio >/dev/null || skip "gio is not installed (libglib2.0-bin)"
/usr/bin/python3 -c 'import gi; gi.require_version("GLib", "2.0")' 2>/dev/null ||
  skip "GLib's Python bindings are not installed (python3-gi)"

work=$(mktemp -d /tmp/fm-actions.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
share=$prefix/share
entry=$share/applications/org.example.ostrail.desktop

# Stand-ins: each records its arguments, one a line, in $work/NAME.args.
stubs=$work/bin
mkdir -p "$stubs"
for program in ostrail folder-browser; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/%s.args.tmp" && mv "%s/%s.args.tmp" "%s/%s.args"\n' \
    "$work" "$program" "$work" "$program" "$work" "$program" >"$stubs/$program"
  chmod +x "$stubs/$program"
done
# A file manager's menu entry, as every desktop installs one.
fm_share=$work/fm-share
mkdir -p "$fm_share/applications"
cat >"$fm_share/applications/folder-browser.desktop" <<'EOF'
[Desktop Entry]
Type=Application
Name=Folder Browser
Exec=folder-browser %U
MimeType=inode/directory;
EOF

# The MIME cache GIO reads associations from, made as the package manager's
# trigger makes it on an installed system.
command -v update-desktop-database >/dev/null || skip "update-desktop-database is not installed (desktop-file-utils)"
update-desktop-database "$share/applications" "$fm_share/applications" || fail "update-desktop-database failed"

# Folders with the names that break careless quoting.
movies=("$work/movies/Schindler's List (1993)" "$work/movies/\"Heat\" \$HOME & co")
mkdir -p "${movies[@]}"

# A desktop session of its own: no user or system association leaks in. The
# installed tree comes first, where it would win any tie against the file
# manager.
run_gio() {
  env -i HOME="$work/home" PATH="$stubs:/usr/bin:/bin" LANG=C.UTF-8 \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CONFIG_DIRS="$work/xdg-config" XDG_DATA_DIRS="$share:$fm_share" "$@"
}
wait_for() {
  for _ in $(seq 50); do [ -f "$1" ] && return 0; sleep 0.1; done
  return 1
}
expected_args() { printf '%s\n' "$@"; }

# The menu entry loads and starts ostrail with the folders as they are.
run_gio gio launch "$entry" "${movies[@]}" || fail "gio cannot load or launch $entry"
wait_for "$work/ostrail.args" || fail "gio launch did not start ostrail"
[ "$(cat "$work/ostrail.args")" = "$(expected_args "${movies[@]}")" ] ||
  fail "ostrail got $(cat "$work/ostrail.args") instead of the two folders"
rm -f "$work/ostrail.args"

# Without the program the entry is hidden (TryExec), not broken.
if ! PATH=/usr/bin:/bin command -v ostrail >/dev/null; then
  env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_DATA_DIRS="$share" gio launch "$entry" 2>/dev/null &&
    fail "gio launched the entry with no ostrail on PATH"
fi

# Folders: the file manager is the default and Ostrail is not even offered.
mime=$(run_gio gio mime inode/directory) || fail "gio mime inode/directory failed"
echo "$mime"
grep -q 'Default application.*folder-browser\.desktop' <<<"$mime" ||
  fail "the file manager is not the default folder opener"
! grep -qi ostrail <<<"$mime" || fail "Ostrail registers itself for folders"
run_gio gio open "${movies[0]}" || fail "gio open ${movies[0]} failed"
wait_for "$work/folder-browser.args" || fail "gio open did not start the file manager"
[ ! -e "$work/ostrail.args" ] || fail "gio open started ostrail"

# Each action file, read as its file manager reads it, then run the way that
# file manager runs it; the stand-in must see exactly the selected folders.
python_out=$(run_gio /usr/bin/python3 - "$share" "$work" "${movies[@]}" <<'EOF'
import os, subprocess, sys, time
import gi
gi.require_version("GLib", "2.0")
from gi.repository import GLib

share, work, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
names = {"C": "Make Blu-ray disc images with Ostrail", "zh_CN": "制作蓝光ISO镜像 (Ostrail)"}

def load(path):
    key_file = GLib.KeyFile()
    key_file.load_from_file(path, GLib.KeyFileFlags.KEEP_TRANSLATIONS)  # raises on a syntax error
    return key_file

def localized(key_file, group, key, locale):
    """The value a reader using g_key_file_get_locale_string gets in locale, or None."""
    try:
        return key_file.get_locale_string(group, key, locale)
    except GLib.Error:  # no such key
        return None

def check_labels(file_manager, key_file, group, path, label_of):
    """The menu item's label, as file_manager makes it (label_of), in every
    locale the group carries a translation for, must name Ostrail, and be the
    name chosen for that locale where there is one."""
    locales = {"C"} | {key[key.index("[") + 1:-1] for key in key_file.get_keys(group)[0] if key.endswith("]")}
    for locale in sorted(locales):
        label = label_of(key_file, group, locale)
        assert label and "Ostrail" in label, f"{file_manager} labels {path} {label!r} in {locale}: no Ostrail"
        if locale in names:
            assert label == names[locale], f"{file_manager} labels {path} {label!r} in {locale}, not {names[locale]!r}"
        print(f"{file_manager}, {locale}: {label}")

# Each file manager's rule for the label, from its own source:
# libfm 1.3 (PCManFM): _fm_action_get_display_name() gives the Tooltip when
# there is one, else the Name.
def pcmanfm_label(key_file, group, locale):
    return localized(key_file, group, "Tooltip", locale) or localized(key_file, group, "Name", locale)
# libfm-qt (PCManFM-Qt): CustomAction takes FileActionItem::get_name(), the
# Name. caja-actions: create_menu_item() takes the item's label, the Name.
# Nemo: the [Nemo Action] Name, where % starts a token it replaces, so a Name
# with % would show something else. Dolphin: KServiceAction::text(), the
# action's Name, read by KConfig (below, where kreadconfig5 is installed).
def name_label(key_file, group, locale):
    return localized(key_file, group, "Name", locale)
def nemo_label(key_file, group, locale):
    name = localized(key_file, group, "Name", locale)
    assert name is None or "%" not in name, f"Nemo would replace tokens in the Name {name!r}"
    return name

def run(command_line, what):
    args_file = os.path.join(work, "ostrail.args")
    if os.path.exists(args_file):
        os.remove(args_file)
    ok, argv = GLib.shell_parse_argv(command_line)
    assert ok and argv[0] == "ostrail", f"{what}: runs {argv[0]!r}, not ostrail"
    subprocess.run(argv, check=True)
    with open(args_file, encoding="utf-8") as f:
        got = f.read().splitlines()
    assert got == folders, f"{what}: ostrail got {got}, not {folders}"
    print(f"{what}: ok")

# FileManager-Actions (libfm in PCManFM, libfm-qt in PCManFM-Qt, caja-actions): every
# path of %F shell-quoted, the line parsed as a shell would.
path = os.path.join(share, "file-manager/actions/org.example.ostrail.desktop")
fma = load(path)
assert fma.get_string("Desktop Entry", "Type") == "Action", f"{path}: not an action"
check_labels("PCManFM", fma, "Desktop Entry", path, pcmanfm_label)
check_labels("PCManFM-Qt", fma, "Desktop Entry", path, name_label)
check_labels("Caja", fma, "Desktop Entry", path, name_label)
profiles = fma.get_string_list("Desktop Entry", "Profiles")
assert profiles, f"{path}: no profile"
profile = "X-Action-Profile " + profiles[0]
assert "inode/directory" in fma.get_string_list(profile, "MimeTypes"), f"{path}: not offered on folders"
# PCManFM 1.3 crashes testing a Schemes condition (pcmanfm_test.sh shows it
# in the running program); file, the only scheme wanted, is the default.
for group in [profile, "Desktop Entry"]:
    assert "Schemes" not in fma.get_keys(group)[0], f"{path}: [{group}] has Schemes, on which PCManFM crashes"
assert fma.get_string(profile, "TryExec") == "ostrail", f"{path}: TryExec is not ostrail"
exec_line = fma.get_string(profile, "Exec")
run(exec_line.replace("%F", " ".join(GLib.shell_quote(f) for f in folders)), "FileManager-Actions")

# Nemo (5.6): each path of %F escaped for, and wrapped in, the Quote the
# action asks for; the line parsed by g_shell_parse_argv.
path = os.path.join(share, "nemo/actions/org.example.ostrail.nemo_action")
nemo = load(path)
group = "Nemo Action"
check_labels("Nemo", nemo, group, path, nemo_label)
assert nemo.get_string(group, "Selection").lower() == "notnone", f"{path}: not for a selection"
assert nemo.get_string_list(group, "Extensions") == ["dir"], f"{path}: not for folders only"
assert nemo.get_string_list(group, "Dependencies") == ["ostrail"], f"{path}: shown without ostrail"
nemo_quote = {
    "double": lambda f: '"' + f.replace("\\", "\\\\").replace('"', '\\"') + '"',
    "single": lambda f: "'" + f.replace("'", "'\\''") + "'",
}[nemo.get_string(group, "Quote")]
run(nemo.get_string(group, "Exec").replace("%F", " ".join(nemo_quote(f) for f in folders)), "Nemo")

# Dolphin: a desktop entry of type Service whose action GIO expands.
path = os.path.join(share, "kio/servicemenus/org.example.ostrail.desktop")
dolphin = load(path)
assert dolphin.get_string("Desktop Entry", "Type") == "Service", f"{path}: not a service menu"
assert "inode/directory" in dolphin.get_string_list("Desktop Entry", "MimeType"), f"{path}: not offered on folders"
actions = dolphin.get_string_list("Desktop Entry", "Actions")
assert actions, f"{path}: no action"
group = "Desktop Action " + actions[0]
check_labels("Dolphin", dolphin, group, path, name_label)
run(dolphin.get_string(group, "Exec").replace("%F", " ".join(GLib.shell_quote(f) for f in folders)), "Dolphin")
print("ACTION " + actions[0])
EOF
) || { echo "$python_out"; fail "an action file is wrong"; }
echo "$python_out"

# KDE's own reader: what Dolphin's KConfig makes of the service menu.
if command -v kreadconfig5 >/dev/null; then
  servicemenu=$share/kio/servicemenus/org.example.ostrail.desktop
  action=$(sed -n 's/^ACTION //p' <<<"$python_out")
  kread() { env -i HOME="$work/home" LANG="$1" LC_ALL="$1" kreadconfig5 --file "$servicemenu" "${@:2}"; }
  [ "$(kread C.UTF-8 --group 'Desktop Entry' --key Actions)" = "$action;" ] ||
    fail "KConfig reads other actions from $servicemenu"
  [ "$(kread C.UTF-8 --group "Desktop Action $action" --key Exec)" = "ostrail %F" ] ||
    fail "KConfig reads another command from $servicemenu"
  # The label Dolphin shows, in each locale the file carries.
  [ "$(kread C.UTF-8 --group "Desktop Action $action" --key Name)" = "Make Blu-ray disc images with Ostrail" ] ||
    fail "KConfig reads another English name from $servicemenu"
  [ "$(kread zh_CN.UTF-8 --group "Desktop Action $action" --key Name)" = "制作蓝光ISO镜像 (Ostrail)" ] ||
    fail "KConfig reads another Chinese name from $servicemenu"
else
  echo "note: kreadconfig5 not installed, the Dolphin service menu not read by KConfig"
fi
echo "file-manager integration ok"
