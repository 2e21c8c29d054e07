/*
 * Gives libsndfile's users one process-wide lock and rewords the library's error text to fit
 * inside a longer message.
 */
#include "pipeline/sound/libsndfile_access.h"

#include <cctype>

namespace pelorin::pipeline {

std::mutex& LibsndfileOpenLock() {
    static std::mutex lock;
    return lock;
}

std::string LibraryProblem(SNDFILE* file) {
    std::string text = sf_strerror(file);
    // "Error : Bad format." comes out as "bad format".
    if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace pelorin::pipeline
