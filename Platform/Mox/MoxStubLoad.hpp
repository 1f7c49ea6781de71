// The accelerator stub as this backend uses it when asked: loaded at
// backendCreate, one block of RPC memory taken through it, both given back
// at backendFree.
#pragma once

#include <string>

namespace ume::moxsim {

// True when the stub is loaded and its block taken; else *error says why.
bool loadAcceleratorStub(std::string* detail);
// Gives the block back and releases the stub; nothing when none is loaded.
void unloadAcceleratorStub();

}  // namespace ume::moxsim
