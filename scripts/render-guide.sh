#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
#
# Renders the musician's guide to one HTML file with its pictures beside it:
#
#   scripts/render-guide.sh OUT_DIR      writes OUT_DIR/guide.html and OUT_DIR/guide/*.png
#
# CommonMark with GitHub's tables (cmark-gfm); raw HTML in the text is left out, so the page is
# only what the Markdown says. The output depends on the sources alone.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() { printf 'render-guide: error: %s\n' "$*" >&2; exit 1; }

[ $# = 1 ] || die "usage: $0 OUT_DIR"
command -v cmark-gfm >/dev/null || die "cmark-gfm is missing (scripts/setup-deps.sh installs it)"
source="$ROOT/docs/guide.md"
[ -f "$source" ] || die "no $source"

mkdir -p "$1/guide"
out=$(cd "$1" && pwd)
body=$(cmark-gfm --extension table --extension autolink --to html "$source") || die "cmark-gfm failed on $source"
# Headings get the ids the guide's own links use (lower case, punctuation dropped, spaces to hyphens).
body=$(perl -CSD -pe 's{<(h[1-6])>(.*?)</\1>}{my ($h, $t) = ($1, $2); (my $id = lc $t) =~ s/<[^>]+>|&[a-z]+;//g;
                                          $id =~ s/[^\w\- ]//g; $id =~ tr/ /-/; "<$h id=\"$id\">$t</$h>"}ge' <<< "$body")

{
    cat <<'HEAD'
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Talvor: a guide for the musician</title>
<style>
body { max-width: 46em; margin: 2em auto; padding: 0 1.2em; font: 16px/1.55 Georgia, "DejaVu Serif", serif;
       color: #1d1b19; background: #faf8f5; }
h1, h2, h3 { font-family: "DejaVu Sans", sans-serif; letter-spacing: .04em; line-height: 1.25; }
h1 { font-size: 1.9em; } h2 { margin-top: 2em; border-bottom: 1px solid #d8d2ca; padding-bottom: .2em; }
img { max-width: 100%; height: auto; border: 1px solid #2a2a2a; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #d8d2ca; padding: .3em .7em; text-align: left; vertical-align: top; }
th { background: #efebe5; }
code { font-size: .92em; background: #efebe5; padding: 0 .2em; }
</style>
</head>
<body>
HEAD
    printf '%s\n' "$body"
    printf '</body>\n</html>\n'
} > "$out/guide.html"

shopt -s nullglob
pictures=("$ROOT"/docs/guide/*.png)
rm -f "$out"/guide/*.png
[ ${#pictures[@]} -eq 0 ] || cp "${pictures[@]}" "$out/guide/"
chmod 644 "$out/guide.html" "$out"/guide/*.png 2>/dev/null || true

# Every picture the text names must be there.
for picture in $(grep -o 'src="guide/[^"]*"' "$out/guide.html" | sed 's/^src="//; s/"$//'); do
    [ -f "$out/$picture" ] || die "the guide shows $picture, which docs/guide does not have"
done
# And every link inside it leads somewhere.
for anchor in $(grep -o 'href="#[^"]*"' "$out/guide.html" | sed 's/^href="#//; s/"$//' | sort -u); do
    grep -q "id=\"$anchor\"" "$out/guide.html" || die "the guide links to #$anchor, which no heading is"
done
printf 'render-guide: %s (%d pictures)\n' "$out/guide.html" "${#pictures[@]}"
