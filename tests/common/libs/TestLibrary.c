/* A loadable test library; UME_TEST_LIBRARY_NAME picks its own symbol. */
#define UME_CAT2(a, b) a##b
#define UME_CAT(a, b) UME_CAT2(a, b)

int UME_CAT(ume_test_only_in_, UME_TEST_LIBRARY_NAME)(void) { return 1; }

/* Both libraries export this one, with different answers. */
const char* ume_test_which_library(void) {
#define UME_STR2(x) #x
#define UME_STR(x) UME_STR2(x)
  return UME_STR(UME_TEST_LIBRARY_NAME);
}
