# Archive helpers shared by the end-to-end scripts (sourced). They use the script's $host
# (talvor_host), $work and fail.

# The archive file an instance keeps under an XDG_CONFIG_HOME.
archive_of() { echo "$1/Vonmir Audio/Talvor/TalvorArchive.talvor"; }

# The <Remnant .../> elements of a tree file (an archive, a saved state, an LV2 state string), one
# a line, wherever they stand in it.
remnant_elements() {
    "$host" --print-tree "$1" > "$work/tree.xml" || fail "cannot read $1 as a ValueTree"
    tr -s ' \n' ' ' < "$work/tree.xml" | grep -o '<Remnant [^>]*>' || true
}
