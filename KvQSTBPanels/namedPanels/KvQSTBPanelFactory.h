#pragma once
// The panel factory: turns a request (fields separated by 0x0C, field 0 the request name,
// compared exactly) into a new named panel, or starts one of the two actions. One row per
// request name in rows(), each with its builder. GUI thread only.
//
// A panel returned is new, held by no parent, without widgets (its contextInit builds
// them when the caller adds it) and named after its row; the caller owns it. Null: nothing
// to show (an action ran, or the name is unknown).
#include <QString>
#include <QStringList>

#include <vector>

#include "KvQSTBProxyPanels.h"

class KvQSTBPanelFactory : public KvQSTBPanelMaker {
public:
    // A request's fields: a missing field reads as an empty text, a numeric one as its
    // decimal value (0 when empty or not a number).
    class Fields {
    public:
        explicit Fields(const QString& request) : parts_(request.split(QChar(0x0C))) {}
        int count() const { return parts_.size(); }
        QString text(int i) const { return parts_.value(i); }
        int number(int i) const { return parts_.value(i).toInt(nullptr, 10); }

    private:
        QStringList parts_;
    };
    using Build = KvQSTBNamedComponent* (*)(const Fields&);
    struct Row {
        const char* request;  // the request name
        Build build;          // the panel, or the action
        const char* name;     // the component name given; null for an action
    };

    // The one factory, made on the first call; never deleted.
    static KvQSTBPanelFactory* getInstance();
    static KvQSTBPanelFactory* factory;
    // The rows in the order they are tested.
    static const std::vector<Row>& rows();
    // Whether the request's name builds a panel (not an action, not unknown).
    static bool builds(const QString& request);
    // The separator of a request's fields.
    static constexpr char16_t kSeparator = 0x0C;

    KvQSTBNamedComponent* getPanel(const QString& request) override;
};
