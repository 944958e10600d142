#!/usr/bin/env bash
# Every relative link of README.md and docs/*.md (pictures too) names a file
# of the tree, and a link to a heading (page.md#heading) names a heading of
# that page, as the page's anchors are made from its headings (lower case,
# punctuation left out, blanks as hyphens). Links inside code blocks are
# text, and links to other sites are not followed.
#
# Usage: doc_links_test.sh SOURCE_DIR
#        doc_links_test.sh --self-test

set -uo pipefail

# The anchor a heading's text gets.
anchor_of() {
    printf '%s' "$1" | tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

# The anchors of one page, one a line.
anchors_of() {
    awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
        while IFS= read -r heading; do anchor_of "$heading"; echo; done
}

# The link targets of one page, one a line, outside code blocks and code spans.
links_of() {
    awk '/^```/ { code = !code; next } !code { gsub(/`[^`]*`/, ""); print }' "$1" |
        grep -oE '\]\([^) ]+\)' | sed -e 's/^](//' -e 's/)$//'
}

# Checks the pages given (paths below the current folder, the tree's top);
# says each broken link, and fails when there is one.
check_pages() {
    local page target path fragment dir broken=0 top
    top=$(pwd -P)
    for page in "$@"; do
        dir=$(dirname "$page")
        while IFS= read -r target; do
            case $target in
            http://* | https://* | mailto:*) continue ;;
            esac
            path=${target%%#*}
            fragment=
            [ "$path" != "$target" ] && fragment=${target#*#}
            if [ -z "$path" ]; then
                path=$page
            else
                path=$dir/$path
            fi
            if [[ $(realpath -m "$path") != "$top"/* ]]; then
                echo "doc_links_test: $page: $target: outside the tree" >&2
                broken=$((broken + 1))
            elif [ ! -e "$path" ]; then
                echo "doc_links_test: $page: $target: no such file" >&2
                broken=$((broken + 1))
            elif [ -n "$fragment" ] && [[ $path == *.md ]] &&
                ! grep -qxF -- "$fragment" <<< "$(anchors_of "$path")"; then
                echo "doc_links_test: $page: $target: no such heading in $path" >&2
                broken=$((broken + 1))
            fi
        done < <(links_of "$page")
    done
    ((broken == 0))
}

# The check itself, on pages made for it: each kind of broken link is
# found, and nothing else is.
self_test() {
    local scratch failures=0 out
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-doclinks.XXXXXX")
    trap 'rm -rf "$scratch"' RETURN
    mkdir -p "$scratch/docs"
    touch "$scratch/LICENSE" "$scratch/docs/picture.png"
    cat > "$scratch/README.md" <<'EOF'
# Top
A [licence](LICENSE), a [page](docs/page.md), a [heading](docs/page.md#a-sweeps-rules),
![a picture](docs/picture.png), [a site](https://example.invalid/x) and [here](#top).
`[a span](nowhere.md)` and

```
[in code](nowhere.md)
```
EOF
    cat > "$scratch/docs/page.md" <<'EOF'
# Page
## A sweep's rules
Back to the [README](../README.md#top).
## A heading after it
### And one more
EOF
    cd "$scratch" || return 1
    check_pages README.md docs/page.md 2> "$scratch/good" ||
        { echo "FAIL: sound links reported:" >&2; cat "$scratch/good" >&2; failures=$((failures + 1)); }

    local -a cases=(
        "[gone](docs/gone.md)|no such file"
        "[up too far](../README.md)|outside the tree"
        "[no heading](docs/page.md#the-sweeps-rules)|no such heading"
        "[no heading here](#bottom)|no such heading"
        "![no picture](docs/missing.png)|no such file"
    )
    local case link want
    for case in "${cases[@]}"; do
        link=${case%%|*}
        want=${case#*|}
        printf '# Top\nText with %s in it.\n' "$link" > README.md
        if out=$(check_pages README.md 2>&1); then
            echo "FAIL: $link was not reported" >&2
            failures=$((failures + 1))
        elif [[ $out != *"$want"* ]]; then
            echo "FAIL: $link reported as: $out" >&2
            failures=$((failures + 1))
        fi
    done
    cd - > /dev/null || return 1
    ((failures == 0))
}

if [ "${1:-}" = --self-test ]; then
    self_test
    exit
fi
source_dir=${1:?usage: doc_links_test.sh SOURCE_DIR}
cd "$source_dir" || exit 2
pages=(README.md docs/*.md)
if check_pages "${pages[@]}"; then
    echo "doc_links_test: every link of ${#pages[@]} pages names what is there"
else
    exit 1
fi
