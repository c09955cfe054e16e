#!/usr/bin/env bash
# Makes the README's screenshots (docs/dialog.png, docs/dialog-192dpi.png,
# docs/new-mail.png) from the desktop tests' own run: the settings dialog (at
# 96 and 192 dpi) and a new-mail box whose status line holds control bytes,
# on Xvfb with openbox.
set -euo pipefail
unset CDPATH  # cd would print the folder, or find another one of the same name
# The checkout this script is in, also when it is started through a link.
root=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd)
cd -- "$root"
scripts/deps.sh test
# The preset scripts/test.sh gives build/, so the two never undo each other.
cmake -S . -B build --preset test >/dev/null
cmake --build build -j"$(nproc)" --target velk velk-x11 xtool >/dev/null
mkdir -p docs
for c in wm_frame wm_dialog_192dpi wm_new_mail_box; do
  SHOTS=$PWD/docs tests/x11/x11_test.sh build/velk build/tests/x11/xtool "$c"
done
ls -l docs/dialog.png docs/dialog-192dpi.png docs/new-mail.png
