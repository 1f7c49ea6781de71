#!/usr/bin/env bash
# Installs what is missing, builds Release and runs MobileNet-v2 (float32,
# 224x224) on the CPU backend with ume-net-run: the top-5 classes of the
# bundled sample input and the median latency over the inferences.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUME_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"

models="$build/models"
output="$build/netrun_output"
inputs="$build/netrun_inputs.txt"
inferences=${UME_MAIN_INFERENCES:-50}
echo "$models/mobilenet_v2_1.0_224_sample_float.raw" > "$inputs"
rm -rf "$output"
"$build/bin/ume-net-run" \
  --backend "$build/lib/libUmeCpu.so" \
  --model "$models/libume_model_mobilenet_v2_1.0_224_float.so" \
  --input_list "$inputs" \
  --output_dir "$output" \
  --num_inferences "$inferences"
/usr/bin/python3 "$root/scripts/print_top5.py" "$output/Result_0/probabilities.raw"
