/*
 * Keeps the two registered hook pointers, both null at start, so callers of settings() and
 * control() must check for null. An exit request goes to the settings hooks if there are some,
 * otherwise to Qt.
 */
#include "KvQGUIHost.h"

#include <QCoreApplication>

namespace {
KvQGUISettingsHooks* g_settings = nullptr;
KvQGUIControlHooks* g_control = nullptr;
}  // namespace

void KvQGUIHost::setSettings(KvQGUISettingsHooks* s) { g_settings = s; }
void KvQGUIHost::setControl(KvQGUIControlHooks* c) { g_control = c; }
KvQGUISettingsHooks* KvQGUIHost::settings() { return g_settings; }
KvQGUIControlHooks* KvQGUIHost::control() { return g_control; }

void KvQGUIHost::systemExit(int code) {
    if (g_settings) {
        g_settings->systemExit(code);
        return;
    }
    QCoreApplication::exit(code);
}
