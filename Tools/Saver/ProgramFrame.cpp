/*
 * Builds the fixed C text that surrounds the recorded blocks of a replay program. programHeader
 * joins the banner, the standard and API includes, the VALIDATE macro with main's argument
 * parsing, the open of the data file and the lookup of a provider and a logger. programFooter
 * frees the logger, closes the file and turns error into main's exit status. Recorded blocks go
 * between the two and use the variables the header declares. frameIdentifiers lists each
 * identifier this text declares, so that recorded names stay off them.
 */
#include "Tools/Saver/ProgramFrame.hpp"

#include "Tools/Saver/CodeText.hpp"

namespace ume::saver {

namespace {

const char* const kBanner =
    "// Replay program written by the UME saver backend.\n"
    "// Build it against the UME API headers, link it with the backend library\n"
    "// to replay on, and run it where its data file lies.\n";

// Up to the data file's open. The macro prints the frame's error variable,
// which is what every block passes as res.
const char* const kHeadBeforeDataFile =
    "\n"
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "#include <string.h>\n"
    "#include <math.h>\n"
    "\n";

// VALIDATE runs the call only while res is 0 or NOT_SUPPORTED, so every call after the first hard
// error is skipped. A NOT_SUPPORTED result prints a warning and lets the next call run; a result
// of 7 prints an error and leaves res at 7. The argument loop accepts only -l or --logging: with
// no level after it, logging is on at the error level, and any other argument prints the usage and
// ends main with -1.
const char* const kMacroAndArguments =
    "\n"
    "#define VALIDATE(res, value) \\\n"
    "   do { \\\n"
    "      if (res == 0 || res == UME_COMMON_ERROR_NOT_SUPPORTED) \\\n"
    "      { \\\n"
    "         res = value; \\\n"
    "         if (res != 0) \\\n"
    "         { \\\n"
    "            if (res == UME_COMMON_ERROR_NOT_SUPPORTED) \\\n"
    "            { \\\n"
    "               printf(\"WARNING! Line %d UME feature/API not supported\\n\", __LINE__); \\\n"
    "            } else { \\\n"
    "               printf(\"ERROR! Line %d with error value: %u\\n\", __LINE__, (unsigned int)error); \\\n"
    "            } \\\n"
    "         } \\\n"
    "      } \\\n"
    "   } \\\n"
    "   while(0)\n"
    "\n"
    "int main(int argc, char** argv) {\n"
    "   Ume_ErrorHandle_t error = 0;\n"
    "   UmeLog_Level_t logLevel = UME_LOG_LEVEL_ERROR;\n"
    "   int logging = 0;\n"
    "   for (int i = 1; i < argc; i++) {\n"
    "     char* arg = argv[i];\n"
    "     if (!strcmp(\"--logging\", arg) || !strcmp(\"-l\", arg)) {\n"
    "       logging = 1;\n"
    "       if (i+1 == argc) {\n"
    "         printf(\"No log level provided, defaulting to UME_LOG_LEVEL_ERROR\\n\");\n"
    "         break;\n"
    "       }\n"
    "       char* value = argv[++i];\n"
    "       if (!strcmp(\"error\", value)) {\n"
    "         logLevel = UME_LOG_LEVEL_ERROR;\n"
    "       } else if (!strcmp(\"warn\", value)) {\n"
    "         logLevel = UME_LOG_LEVEL_WARN;\n"
    "       } else if (!strcmp(\"info\", value)) {\n"
    "         logLevel = UME_LOG_LEVEL_INFO;\n"
    "       } else if (!strcmp(\"debug\", value)) {\n"
    "         logLevel = UME_LOG_LEVEL_DEBUG;\n"
    "       } else if (!strcmp(\"verbose\", value)) {\n"
    "         logLevel = UME_LOG_LEVEL_VERBOSE;\n"
    "       } else {\n"
    "         printf(\"WARNING: Unknown log level provided: %s, defaulting to UME_LOG_LEVEL_ERROR\\n\", value);\n"
    "       }\n"
    "     } else {\n"
    "       printf(\"Usage: %s [options]\\n\\n\"\n"
    "              \"-l <level>, --logging <level>      Enable logging, acceptable levels are: "
    "error,warn,info,debug,verbose\\n\", argv[0]);\n"
    "       return -1;\n"
    "     }\n"
    "   }\n"
    "\n";

// A backend that fails to hand out a provider must not be dereferenced.
const char* const kProviderAndLogger =
    "\n"
    "   const UmeInterface_t** providerList = NULL;\n"
    "   uint32_t numProviders = 0;\n"
    "   VALIDATE(error, UmeInterface_getProviders(&providerList, &numProviders));\n"
    "   if (error != 0 || providerList == NULL || numProviders == 0 || providerList[0] == NULL) {\n"
    "     printf(\"ERROR! No backend provider available (error value: %u)\\n\", (unsigned int)error);\n"
    "     fclose(fp);\n"
    "     return -1;\n"
    "   }\n"
    "   UME_INTERFACE_VER_TYPE interface = providerList[0]->UME_INTERFACE_VER_NAME;\n"
    "\n"
    "   Ume_LogHandle_t loghandle= 0;\n"
    "   if (logging) {\n"
    "     VALIDATE(error, interface.logCreate(NULL, logLevel, &loghandle));\n"
    "   }\n";

// A failed fclose replaces the status with -1; otherwise main returns 0 for success or
// NOT_SUPPORTED, and the first hard error's value for anything else.
const char* const kFooter =
    "   if (logging) {\n"
    "     VALIDATE(error, interface.logFree(loghandle));\n"
    "   }\n"
    "\n"
    "   if (fclose(fp)) error = -1;\n"
    "   return error == 0 || error == UME_COMMON_ERROR_NOT_SUPPORTED ? 0 : error;\n"
    "}\n";

}  // namespace

std::string programHeader(const std::vector<std::string>& extraIncludes, const std::string& dataFileName) {
  std::string text = kBanner;
  text += kHeadBeforeDataFile;
  text += "#include \"UmeInterface.h\"\n";
  // Extra includes follow the API header, in the order given.
  for (const std::string& include : extraIncludes) text += "#include \"" + include + "\"\n";
  text += kMacroAndArguments;
  // The data file name is the application's: a literal, and an argument of
  // the message rather than part of its format.
  const std::string dataFile = cStringLiteral(dataFileName);
  // The data file is opened before the provider lookup because the provider text closes fp when no
  // provider is found, and the footer closes it at the end.
  text += "   FILE* fp = fopen(" + dataFile + ", \"rb\");\n";
  text += "   if (!fp) {\n";
  text += "     error = -1;\n";
  text +=
      "     printf(\"ERROR! Could not open %s, ensure this file is in the current working directory when "
      "executing this program.\\n\", " +
      dataFile + ");\n";
  // This return comes before any provider or logger exists, so there is nothing to free.
  text += "     return error;\n";
  text += "   }\n";
  text += kProviderAndLogger;
  return text;
}

std::string programFooter() { return kFooter; }

// Built once, on the first call. Saver seeds both its declared and its emitted set from this list.
// An identifier added to the frame text but not here could be declared again by a recorded block,
// and the replay program would not compile.
const std::vector<std::string>& frameIdentifiers() {
  static const std::vector<std::string> names = {
      "main", "argc",  "argv", "error",        "logLevel",     "logging",   "i",
      "arg",  "value", "fp",   "providerList", "numProviders", "interface", "loghandle"};
  return names;
}

}  // namespace ume::saver
