/*
 * Defines the shared settings pointer, null until an implementation is registered.
 */
#include "KvQSTBSettingsAccess.h"

KvQSTBSettingsAccess* KvQSTBSettingsAccess::settings = nullptr;
