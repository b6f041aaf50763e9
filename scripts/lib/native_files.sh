# The native tree's C++ files, NUL-separated, for scripts/format.sh and
# scripts/check_format.sh: the tracked ones under src/, tests/, bench/ and
# devserver/, or the ones named. Sourced.
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}

native_files() {
  if [ $# -gt 0 ]; then
    printf '%s\0' "$@"
  else
    git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'src/*.h' 'tests/*.cpp' 'tests/*.hpp' 'tests/*.h' \
      'bench/*.cpp' 'bench/*.hpp' 'bench/*.h' 'devserver/*.cpp' 'devserver/*.hpp' 'devserver/*.h'
  fi
}
