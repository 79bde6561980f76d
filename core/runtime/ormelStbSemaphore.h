#pragma once
// A binary semaphore: available after construction; getSem takes it (blocking while it is
// taken), releaseSem makes it available again. Releasing an available semaphore does
// nothing, so two releases in a row let exactly one getSem pass.
#include <pthread.h>

class COrmelStbSemaphore {
public:
    COrmelStbSemaphore();
    ~COrmelStbSemaphore();
    COrmelStbSemaphore(const COrmelStbSemaphore&) = delete;
    COrmelStbSemaphore& operator=(const COrmelStbSemaphore&) = delete;

    int createSem();
    int getSem();
    int releaseSem();
    void destroySem();

private:
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    int available_ = 0;
    bool created_ = false;
};
