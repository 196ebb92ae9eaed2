#!/usr/bin/env bash
# Builds the VST3 plug-in in Release and installs the bundle into ~/.vst3.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZUV_BUILD_TESTS=OFF -DZUV_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target ZUVSampler_VST3 -j "$(nproc)"

bundle_name="ZUV Sampler 1.0.vst3"
bundle="$build/ZUVSampler_artefacts/Release/VST3/$bundle_name"
dest_dir="$HOME/.vst3"
mkdir -p "$dest_dir"

# Copy beside the destination first, then swap, so a host never sees a half-copied bundle.
staging="$(mktemp -d "$dest_dir/.zuv-install.XXXXXX")"
cp -R "$bundle" "$staging/"
rm -rf "$dest_dir/$bundle_name"
mv "$staging/$bundle_name" "$dest_dir/$bundle_name"
rmdir "$staging"

echo "Installed: $dest_dir/$bundle_name"
