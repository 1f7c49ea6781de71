// String helpers of the record writers: a bounded copy into fixed name
// fields and a bounded heap duplicate.
#pragma once

#include <cstddef>

namespace ume::dsp {

// Copies at most size - 1 characters and always terminates when size is not
// 0. Returns the length of the whole source, so a result >= size tells the
// caller the name was cut. A null source counts as "".
size_t strlcpy(char* destination, const char* source, size_t size);

// A malloc'ed copy of at most maxLength characters of source, terminated;
// null when source is null or the allocation fails. Freed with free().
char* duplicateString(const char* source, size_t maxLength);

}  // namespace ume::dsp
