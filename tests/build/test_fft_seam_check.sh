#!/usr/bin/env bash
# The configure-time check of the FFT engine seam bites: configuring against
# a copy of the framework whose juce_FFT.cpp declares the engine interface
# differently must stop with a message naming the function and both
# signatures, before anything is built.
# Usage: test_fft_seam_check.sh REPO_DIR JUCE_SOURCE_DIR
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 REPO_DIR JUCE_SOURCE_DIR" >&2; exit 2; }
repo=$1 juce=$2
original="$juce/modules/juce_dsp/frequency/juce_FFT.cpp"
[ -f "$original" ] || { echo "FAIL: no $original"; exit 1; }

work=$(mktemp -d -t qs-fft-seam.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

# label | sed expression applied to juce_FFT.cpp | text the message must hold
cases=(
  "perform takes another argument type|s/bool inverse) const noexcept = 0;/int inverse) const noexcept = 0;/|FFT::Instance::perform there: virtual void perform (const Complex<float>* input, Complex<float>* output, int inverse)"
  "the real inverse transform is renamed|s/virtual void performRealOnlyInverseTransform (float\\*)/virtual void performRealInverse (float*)/|FFT::Instance::performRealOnlyInverseTransform there: (not declared)"
  "engines are created differently|s/return InstanceToUse::create (order);/return InstanceToUse::make (order);/|FFT::EngineImpl there:"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r label edit expected <<<"$entry"
  framework="$work/framework"
  rm -rf "$framework" "$work/build"
  mkdir -p "$framework/modules/juce_dsp/frequency"
  # The check runs before the framework's own targets are needed, so an empty
  # project stands in for the rest of it.
  : >"$framework/CMakeLists.txt"
  sed -e "$edit" "$original" >"$framework/modules/juce_dsp/frequency/juce_FFT.cpp"
  if cmp -s "$original" "$framework/modules/juce_dsp/frequency/juce_FFT.cpp"; then
    echo "FAIL: $label: the edit did not change juce_FFT.cpp (the framework's text moved on)"
    failures=$((failures + 1))
    continue
  fi
  if cmake -S "$repo" -B "$work/build" -DJUCE_SOURCE_DIR="$framework" -DQS_BUILD_TESTS=OFF -DQS_BUILD_TOOLS=OFF \
       >"$work/configure.log" 2>&1; then
    echo "FAIL: $label: configuring succeeded"
    failures=$((failures + 1))
  elif grep -qF -- "$expected" "$work/configure.log" && grep -qF "FourierTransformEngine" "$work/configure.log"; then
    echo "ok: $label: configuring stops and names it"
  else
    echo "FAIL: $label: configuring failed without the expected message:"
    grep -A4 "CMake Error" "$work/configure.log" | head -n 8
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ]
