# Sourced by the tools that install, configure and build: works from the
# repository's root, names the Debian packages by what they are for, and
# builds presets.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

cmake_packages=(cmake make)
native_packages=(g++ libgtest-dev gcovr)
# clang, lld and llvm also build the fixtures that delay-load their imports or
# have C++ static constructors; clang-tools-14 (clang-cl), llvm (llvm-lib,
# llvm-dlltool) and lld (lld-link) make the SDK's MSVC-ABI library; clang
# (clang, clang++), lld (ld.lld, lld-link) and clang-tools-14 build the SDK's
# examples and helpers in the package test.
win32_packages=(g++-mingw-w64-i686 python3 time clang clang-tools-14 lld llvm)
win32_clang_packages=(clang)
# clang-cl-14, lld-link, and llvm-lib, llvm-rc and llvm-dlltool.
win32_msvc_packages=(clang-tools-14 lld llvm)
wine_packages=(wine wine32:i386)
# A JUnit consumer and perl's prove, which the Wine tests read devhost's reports back with.
wine_test_packages=(python3-junitparser perl)
fuzz_packages=(clang libclang-rt-14-dev)
bench_packages=(g++ libbenchmark-dev libfmt-dev)

# install_for PURPOSE...: installs what is missing of each PURPOSE_packages.
install_for() {
  local purpose packages=()
  for purpose in "$@"; do
    local list="${purpose}_packages[@]"
    packages+=("${!list}")
  done
  tools/install-packages "${packages[@]}"
}

# build_preset NAME: configures and builds the CMake preset NAME.
build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$(nproc)"
}
