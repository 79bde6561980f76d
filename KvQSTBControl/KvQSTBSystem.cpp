#include "KvQSTBSystem.h"

KvQSTBSystem* KvQSTBSystem::runTime = nullptr;
const QString KvQSTBSystem::DEF_USERNAME = QStringLiteral("default");

KvQSTBSystem& KvQSTBSystem::current() {
    static KvQSTBSystem fallback;
    return runTime ? *runTime : fallback;
}
