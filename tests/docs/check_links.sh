#!/bin/sh
# check_links.sh ROOT: every relative link and every backticked repository
# path in ROOT/README.md and ROOT/docs/*.md must name something in the tree.
# Prints one line per name that does not resolve and exits 1 if there is one,
# or if it found no name at all to check (pages without a link are pages it
# could not read, or a rule below that matches nothing).
#
# What is checked, outside fenced code blocks (``` ... ```), whose lines are
# commands and their output:
#
# - Links: the target of every [text](target). A target with a scheme
#   (https:, mailto:) is not checked; otherwise the target, taken from the
#   page's own folder, must exist, and an anchor (page.md#part, or #part on
#   the same page) must be the anchor of one of that page's headings: the
#   heading in lower case, without what is neither a letter, a digit, a
#   space, - nor _, its spaces made -.
# - Repository paths: a backticked word is a repository path when
#     - it is made of letters, digits and . _ - + / only (so a command line,
#       which holds a space, an option with =, a variable ($HOME), a URL or
#       a placeholder in angle brackets (build/<preset>) or with a wildcard is
#       not one), and
#     - it holds a / or ends in .cc .h .cmake .sh .md .json .def .in .dict, and
#     - it is not absolute (/usr/...), not outside the tree (../...), not in
#       the build folder (build/..., made by a build, not kept in git), and has
#       no part written in capitals (DIR/packet-N.bin, FILE: a placeholder).
#   It is taken from the repository's root and must exist there, as a file or
#   a folder.
set -u

root=${1:?usage: check_links.sh ROOT}
cd "$root" || exit 2

pages="README.md"
for page in docs/*.md; do
  [ -f "$page" ] && pages="$pages $page"
done

# One line per name to check: "PAGE<TAB>KIND<TAB>BASE<TAB>NAME<TAB>ANCHOR",
# where BASE is the folder the name is taken from.
names() {
  awk '
    function dir(path) { return path ~ /\// ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : "." }
    FNR == 1 { fenced = 0 }
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      # Code spans first, so that a link written inside one is not followed.
      rest = line; plain = ""
      while (match(rest, /`[^`]+`/)) {
        word = substr(rest, RSTART + 1, RLENGTH - 2)
        plain = plain substr(rest, 1, RSTART - 1)
        rest = substr(rest, RSTART + RLENGTH)
        if (word !~ /^[A-Za-z0-9._+\/-]+$/) continue
        if (word !~ /\// && word !~ /\.(cc|h|cmake|sh|md|json|def|in|dict)$/) continue
        if (word ~ /^\// || word ~ /^\.\.\// || word ~ /^build(\/|$)/) continue
        n = split(word, part, "/"); capitals = 0
        for (i = 1; i <= n; ++i) if (part[i] ~ /[A-Z]/ && part[i] !~ /[a-z]/ && part[i] ~ /^[A-Z]/) capitals = 1
        if (capitals) continue
        print FILENAME "\tpath\t.\t" word "\t"
      }
      plain = plain rest
      while (match(plain, /\]\([^)]+\)/)) {
        target = substr(plain, RSTART + 2, RLENGTH - 3)
        plain = substr(plain, RSTART + RLENGTH)
        sub(/[ \t].*$/, "", target)
        if (target ~ /^[A-Za-z][A-Za-z0-9+.-]*:/) continue
        anchor = ""
        if (index(target, "#")) {
          anchor = substr(target, index(target, "#") + 1)
          target = substr(target, 1, index(target, "#") - 1)
        }
        if (target == "") target = FILENAME ~ /\// ? substr(FILENAME, length(dir(FILENAME)) + 2) : FILENAME
        print FILENAME "\tlink\t" dir(FILENAME) "\t" target "\t" anchor
      }
    }' $pages
}

# The anchors of the headings of page $1, one a line.
anchors() {
  awk '
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced || !/^#+ / { next }
    {
      h = tolower($0)
      sub(/^#+ +/, "", h)
      gsub(/[^a-z0-9 _-]/, "", h)
      gsub(/ /, "-", h)
      print h
    }' "$1"
}

broken=0
checked=0
tab=$(printf '\t')
list=$(names) || exit 2
while IFS="$tab" read -r page kind base name anchor; do
  [ -n "$page" ] || continue
  checked=$((checked + 1))
  if [ -n "$anchor" ] && [ -f "$base/$name" ] && ! anchors "$base/$name" | grep -qxF -- "$anchor"; then
    echo "$page: the link to $name#$anchor leads to no heading"
    broken=$((broken + 1))
  elif [ ! -e "$base/$name" ]; then
    if [ "$kind" = link ]; then
      echo "$page: the link to $name leads nowhere"
    else
      echo "$page: \`$name\` is not in the tree"
    fi
    broken=$((broken + 1))
  fi
done <<EOF
$list
EOF

if [ "$checked" -eq 0 ]; then
  echo "no link and no repository path found in $pages: nothing was checked"
  exit 1
fi
if [ "$broken" -ne 0 ]; then
  echo "$broken of $checked links and repository paths do not resolve"
  exit 1
fi
echo "all $checked links and repository paths resolve"
