#!/usr/bin/env bash
# Set-up and main job: installs what is missing, builds, and renders the demonstration clip
# through the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

mkdir -p out
build/bin/varlomo-render --demo out/varlomo-demo-dry.wav --set powerButton=0 > /dev/null
build/bin/varlomo-render --demo out/varlomo-demo.wav

artefacts="$PWD/build/Varlomo_artefacts/Release"
cat <<MSG

The demonstration clip, through Varlomo at its default settings:
    $PWD/out/varlomo-demo.wav
and the same clip untouched (Power off), to compare:
    $PWD/out/varlomo-demo-dry.wav

The built plug-in:
    VST3:       $artefacts/VST3/Varlomo.vst3
    LV2:        $artefacts/LV2/Varlomo.lv2
    Standalone: $artefacts/Standalone/Varlomo
Install it for your user with:
    mkdir -p ~/.vst3 ~/.lv2
    cp -r "$artefacts/VST3/Varlomo.vst3" ~/.vst3/
    cp -r "$artefacts/LV2/Varlomo.lv2" ~/.lv2/
MSG
