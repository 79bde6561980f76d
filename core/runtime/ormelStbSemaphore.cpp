/*
 * Builds the semaphore from a mutex, a condition variable and the flag available_, which getSem
 * and releaseSem read and change under the mutex. createSem has to succeed before either is used,
 * and the constructor calls it. These three return 0 or the pthread error code, which they also
 * print.
 */
#include "ormelStbSemaphore.h"

#include <cstdio>

COrmelStbSemaphore::COrmelStbSemaphore() { createSem(); }

COrmelStbSemaphore::~COrmelStbSemaphore() {
    if (created_) {
        releaseSem();
        destroySem();
    }
}

int COrmelStbSemaphore::createSem() {
    int rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) {
        std::printf("%s ERROR: pthread_mutex_init => %d!\n", "createSem", rc);
        return rc;
    }
    rc = pthread_cond_init(&cond_, nullptr);
    if (rc != 0) {
        std::printf("%s ERROR: pthread_cond_init => %d!\n", "createSem", rc);
        // Undoes the first half here, since created_ stays false and destroySem would skip the
        // mutex.
        pthread_mutex_destroy(&mutex_);
        return rc;
    }
    available_ = 1;
    created_ = true;
    return 0;
}

int COrmelStbSemaphore::getSem() {
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) {
        std::printf("%s ERROR: pthread_mutex_lock => %d!\n", "getSem", rc);
        return rc;
    }
    // A wait can end without a signal, or another thread may take the semaphore first, so the flag
    // is tested again.
    while (available_ == 0) {
        rc = pthread_cond_wait(&cond_, &mutex_);
        if (rc != 0) {
            std::printf("%s ERROR: pthread_cond_wait => %d!\n", "getSem", rc);
            pthread_mutex_unlock(&mutex_);
            return rc;
        }
    }
    available_ = 0;
    rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0) {
        std::printf("%s ERROR: pthread_mutex_unlock => %d!\n", "getSem", rc);
        return rc;
    }
    return 0;
}

int COrmelStbSemaphore::releaseSem() {
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) {
        std::printf("%s ERROR: pthread_mutex_lock => %d!\n", "releaseSem", rc);
        return rc;
    }
    // Signals only on the change from 0 to 1; one signal is enough because one taker can pass.
    if (available_ == 0) {
        available_ = 1;
        rc = pthread_cond_signal(&cond_);
        if (rc != 0) {
            std::printf("%s ERROR: pthread_cond_signal => %d!\n", "releaseSem", rc);
            pthread_mutex_unlock(&mutex_);
            return rc;
        }
    }
    rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0) {
        std::printf("%s ERROR: pthread_mutex_unlock => %d!\n", "releaseSem", rc);
        return rc;
    }
    return 0;
}

void COrmelStbSemaphore::destroySem() {
    // Destroying the pthread objects twice would be undefined.
    if (!created_) return;
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
    created_ = false;
    available_ = 0;
}
