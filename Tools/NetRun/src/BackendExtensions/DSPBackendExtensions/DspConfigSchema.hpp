// The JSON schema (draft 4) of the DSP extension's configuration file.
#pragma once

namespace ume::dsp {

const char* dspConfigSchema();

}  // namespace ume::dsp
