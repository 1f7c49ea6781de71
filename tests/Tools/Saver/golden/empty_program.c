// Replay program written by the UME saver backend.
// Build it against the UME API headers, link it with the backend library
// to replay on, and run it where its data file lies.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

#include "UmeInterface.h"

// The call in value runs only while res is 0 or not-supported. After any other failure, every
// later VALIDATE skips its call. A nonzero result is stored in res and reported with its line
// number, as a warning for not-supported and as an error otherwise.
#define VALIDATE(res, value) \
   do { \
      if (res == 0 || res == UME_COMMON_ERROR_NOT_SUPPORTED) \
      { \
         res = value; \
         if (res != 0) \
         { \
            if (res == UME_COMMON_ERROR_NOT_SUPPORTED) \
            { \
               printf("WARNING! Line %d UME feature/API not supported\n", __LINE__); \
            } else { \
               printf("ERROR! Line %d with error value: %u\n", __LINE__, (unsigned int)error); \
            } \
         } \
      } \
   } \
   while(0)

// Parses the logging options, opens params.bin, takes the first provider's interface, and creates
// and frees a log handle only when logging was asked for.
int main(int argc, char** argv) {
   Ume_ErrorHandle_t error = 0;
   UmeLog_Level_t logLevel = UME_LOG_LEVEL_ERROR;
   int logging = 0;
   for (int i = 1; i < argc; i++) {
     char* arg = argv[i];
     if (!strcmp("--logging", arg) || !strcmp("-l", arg)) {
       logging = 1;
       // A trailing -l or --logging turns logging on at error level and ends argument parsing.
       if (i+1 == argc) {
         printf("No log level provided, defaulting to UME_LOG_LEVEL_ERROR\n");
         break;
       }
       char* value = argv[++i];
       if (!strcmp("error", value)) {
         logLevel = UME_LOG_LEVEL_ERROR;
       } else if (!strcmp("warn", value)) {
         logLevel = UME_LOG_LEVEL_WARN;
       } else if (!strcmp("info", value)) {
         logLevel = UME_LOG_LEVEL_INFO;
       } else if (!strcmp("debug", value)) {
         logLevel = UME_LOG_LEVEL_DEBUG;
       } else if (!strcmp("verbose", value)) {
         logLevel = UME_LOG_LEVEL_VERBOSE;
       } else {
         printf("WARNING: Unknown log level provided: %s, defaulting to UME_LOG_LEVEL_ERROR\n", value);
       }
     } else {
       // Any other argument prints usage and ends the program with -1.
       printf("Usage: %s [options]\n\n"
              "-l <level>, --logging <level>      Enable logging, acceptable levels are: error,warn,info,debug,verbose\n", argv[0]);
       return -1;
     }
   }

   // The data file is looked for in the current working directory; if it is missing, the program
   // exits before asking for any provider.
   FILE* fp = fopen("params.bin", "rb");
   if (!fp) {
     error = -1;
     printf("ERROR! Could not open %s, ensure this file is in the current working directory when executing this program.\n", "params.bin");
     return error;
   }

   const UmeInterface_t** providerList = NULL;
   uint32_t numProviders = 0;
   VALIDATE(error, UmeInterface_getProviders(&providerList, &numProviders));
   // A null or empty provider list is treated as failure even when getProviders returned success.
   if (error != 0 || providerList == NULL || numProviders == 0 || providerList[0] == NULL) {
     printf("ERROR! No backend provider available (error value: %u)\n", (unsigned int)error);
     fclose(fp);
     return -1;
   }
   UME_INTERFACE_VER_TYPE interface = providerList[0]->UME_INTERFACE_VER_NAME;

   Ume_LogHandle_t loghandle= 0;
   if (logging) {
     VALIDATE(error, interface.logCreate(NULL, logLevel, &loghandle));
   }
   if (logging) {
     VALIDATE(error, interface.logFree(loghandle));
   }

   // A failing fclose turns the result into -1.
   if (fclose(fp)) error = -1;
   // A final not-supported result counts as success and exits with 0; any other nonzero error
   // value becomes the exit status.
   return error == 0 || error == UME_COMMON_ERROR_NOT_SUPPORTED ? 0 : error;
}
