#!/usr/bin/env bash
# Prints the path of a CPython 3.12 interpreter.
for cand in \
    "${VANTREL3_PYTHON:-}" \
    "$(command -v pyenv >/dev/null 2>&1 && echo "$(pyenv root)/versions/3.12.1/bin/python3.12")" \
    /root/.pyenv/versions/3.12.*/bin/python3.12 \
    "$(command -v python3.12 || true)"; do
  if [ -n "$cand" ] && [ -x "$cand" ] && "$cand" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
    echo "$cand"; exit 0
  fi
done
exit 1
