#!/usr/bin/env bash
# Fails when the program's import table names a DLL that is not part of Windows.
set -euo pipefail
exe=$1
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|comctl32|comdlg32|msimg32|version|wininet|winhttp|ws2_32|crypt32|bcrypt|secur32|normaliz|rpcrt4|wintrust|userenv|winmm|psapi|msvcrt|ntdll|imm32|uxtheme|iphlpapi|dbghelp)\.dll$'
dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || { echo "no import table found in $exe"; exit 1; }
bad=$(echo "$dlls" | grep -vE "$allowed" || true)
if [ -n "$bad" ]; then
  echo "non-system DLLs imported by $exe:"; echo "$bad"; exit 1
fi
echo "imports: $(echo $dlls)"
