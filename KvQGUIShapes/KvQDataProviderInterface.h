#pragma once
// Named string values with change notification. Every set of a name calls each listener
// of that name (also when the value is unchanged); the listener reads the value back
// with getDataByName. GUI thread only; nothing is locked. A provider owns its texts and
// none of its listeners.

#include <QString>

#include <string>

class KvQDataListenerInterface {
public:
    virtual void handleDataEvent(const std::string& name) = 0;
    virtual ~KvQDataListenerInterface() = default;
};

class KvQDataProviderInterface {
public:
    // Never null; the provider's own stored object, valid for the provider's life.
    virtual QString* getDataByName(const std::string& name) = 0;
    virtual void handleRemoteEvent(int event) = 0;
    virtual void addDataListener(const std::string& name, KvQDataListenerInterface* listener) = 0;
    virtual void removeDataListener(const std::string& name, KvQDataListenerInterface* listener) = 0;
    virtual void dataMiner() = 0;
    virtual void close() = 0;
    virtual void setDataByName(const std::string& name, const QString& value) = 0;
    virtual void setDataByName(const std::string& name, const std::string& value) = 0;
    virtual void setDataByName(const std::string& name, const char* value) = 0;
    virtual ~KvQDataProviderInterface() = default;
};
