// Where this library lives: the stub and the skeleton are looked for only
// in its own directory.
#pragma once

#include <string>

namespace ume::dsp {

// The full path of the loaded module that holds the code at address; false
// (path empty) for a null address or an address outside every module.
bool getModulePathFromAddress(const void* address, std::string& path);

// This library's directory with a trailing "/", or empty (with a message)
// when it cannot be had.
std::string getThisLibraryDirectory();

// dir + "/" + name, without doubling a separator the directory already ends in.
std::string joinDirectory(const std::string& directory, const std::string& name);

}  // namespace ume::dsp
