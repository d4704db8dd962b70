#!/bin/bash
# Makes the README's picture of the wizard again from the pages just rendered
# and fails if a pixel differs from the one committed.
#     sheet_test.sh SOURCE_DIR PAGES_DIR
set -euo pipefail
source_dir=$1
pages=$2
committed="$source_dir/doc/wizard.png"
made="$pages/../wizard.png"

"$source_dir/scripts/wizard-sheet" "$pages" "$made"
if ! differing=$(compare -metric AE "$made" "$committed" null: 2>&1); then
    echo "doc/wizard.png no longer shows what the wizard draws ($differing pixels differ);" \
        "make it again with scripts/wizard-sheet and look at it: $made" >&2
    exit 1
fi
echo "doc/wizard.png is current"
