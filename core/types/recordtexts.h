/* The formatted pieces of the records' and values' one-line text forms. */
#ifndef RECORDTEXTS_H_
#define RECORDTEXTS_H_

#include <string>

struct RecordText {
    // Appends one printf-formatted piece of at most 319 characters.
    static void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

#endif
