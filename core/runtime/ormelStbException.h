#pragma once
// The exception that carries a failure code out of deep calls. The core throws it by
// pointer (new COrmelStbException); the catcher reads the code and deletes it.
#include <exception>

class COrmelStbException : public std::exception {
public:
    COrmelStbException() = default;
    explicit COrmelStbException(int code, const char* message = nullptr) : code_(code) { setMessage(message); }
    ~COrmelStbException() override = default;

    // Prints the message to standard output and returns it.
    const char* what() const noexcept override;
    int getCode() const { return code_; }
    void setCode(int code) { code_ = code; }
    // A null text leaves the message as it is; longer texts are cut to 255 characters.
    void setMessage(const char* message);

private:
    int code_ = 0;
    char message_[256] = {};
};

// Logs " : file <line>" at ERR and throws a new COrmelStbException with the code.
[[noreturn]] void ormelThrow(int code, const char* file, int line, const char* message = nullptr);
#define ORMEL_THROW(code) ormelThrow((code), __FILE__, __LINE__)
