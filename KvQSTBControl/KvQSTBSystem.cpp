#include "KvQSTBSystem.h"

KvQSTBSystem* KvQSTBSystem::runTime = nullptr;
const QString KvQSTBSystem::DEF_USERNAME = QStringLiteral("default");
