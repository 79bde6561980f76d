#pragma once
// The named-data provider that panels and views derive from: texts under names, and the
// listeners of each name called back on every set. GUI thread only.
//
// A listener may add or remove registrations, or delete the provider, from inside its
// handleDataEvent: the listeners of a set are those registered when it began; one removed
// meanwhile is not called, and no other is skipped.

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>

#include "KvQDataProviderInterface.h"

class KvQDataProvider : public QObject, public KvQDataProviderInterface {
    Q_OBJECT
public:
    KvQDataProvider();
    ~KvQDataProvider() override;

    // What a name without a value reads as: "No data".
    static QString& emptyMessage();

    QString* getDataByName(const std::string& name) override;
    void handleRemoteEvent(int) override {}
    void addDataListener(const std::string& name, KvQDataListenerInterface* listener) override;
    void removeDataListener(const std::string& name, KvQDataListenerInterface* listener) override;
    void dataMiner() override {}
    void close() override {}
    void setDataByName(const std::string& name, const QString& value) override;
    void setDataByName(const std::string& name, const std::string& value) override;
    void setDataByName(const std::string& name, const char* value) override;

    // Whether the listener is registered for the name.
    bool hasDataListener(const std::string& name, KvQDataListenerInterface* listener) const;

private:
    void notify(const std::string& name);

    std::map<std::string, QString*> dataMap;
    std::multimap<std::string, KvQDataListenerInterface*> listenerMap;
    std::shared_ptr<bool> alive_;
};
