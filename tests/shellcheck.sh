#!/usr/bin/env bash
# Runs shellcheck over every shell script of the tree: the files whose first
# line names sh, bash, dash or busybox (scripts/ has no .sh suffixes), the
# *.sh files, and the bash completion (no shebang: checked as bash). Findings
# are mended or disabled at the site with a comment that says why.
# Usage: tests/shellcheck.sh SOURCE_DIR
set -uo pipefail
top=${1:?usage: shellcheck.sh SOURCE_DIR}
command -v shellcheck >/dev/null || { echo "FAIL: shellcheck is not installed (scripts/packages.txt)"; exit 1; }

scripts=() completions=()
while IFS= read -r -d '' file; do
  case $file in
    *.bash-completion) completions+=("$file"); continue ;;
    *.sh) scripts+=("$file"); continue ;;
  esac
  IFS= read -r first <"$file" 2>/dev/null || continue
  if [[ $first =~ ^#!.*(/|[[:space:]])(sh|bash|dash|busybox[[:space:]]+sh)([[:space:]]|$) ]]; then
    scripts+=("$file")
  fi
done < <(find "$top" \( -name '.git' -o -name 'node_modules' -o -path "$top/build*" -o -path "$top/obj-*" -o -path "$top/debian/.debhelper" \) -prune \
              -o -type f -print0 | sort -z)

[ ${#scripts[@]} -gt 0 ] || { echo "FAIL: no shell scripts found under $top"; exit 1; }
status=0
shellcheck --format=gcc "${scripts[@]}" || status=1
if [ ${#completions[@]} -gt 0 ]; then
  shellcheck --format=gcc --shell=bash "${completions[@]}" || status=1
fi
echo "shellcheck: $(( ${#scripts[@]} + ${#completions[@]} )) scripts checked, $([ $status -eq 0 ] && echo clean || echo 'findings above')"
exit $status
