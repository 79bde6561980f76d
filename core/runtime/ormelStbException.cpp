/*
 * Builds the exception on the heap and throws the pointer, so a handler must catch
 * COrmelStbException*.
 */
#include "ormelStbException.h"

#include <cstdio>
#include <cstring>

#include "ormelStbLog.h"

const char* COrmelStbException::what() const noexcept {
    std::printf(" %s ", message_);
    return message_;
}

void COrmelStbException::setMessage(const char* message) {
    if (!message) return;
    std::strncpy(message_, message, sizeof message_ - 1);
    message_[sizeof message_ - 1] = '\0';
}

void ormelThrow(int code, const char* file, int line, const char* message) {
    // The place goes to the log only; the exception carries just code and message.
    ormelLog(O_STB_LOG_ERR, " : %s <%d>\n", file, line);
    auto* e = new COrmelStbException();
    e->setCode(code);
    e->setMessage(message);
    throw e;
}
