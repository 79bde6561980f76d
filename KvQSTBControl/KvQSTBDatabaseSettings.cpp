// Settings, their selectable values, users and the current user. GUI thread (the
// statements themselves may be used from any thread).
#include <QStringList>

#include "KvQSTBDatabase.h"

#include "KvQGUIValueText.h"
#include "KvQSTBPin.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerStateAccess.h"

namespace St = KvQSTBStatements;

namespace {

const char* const kGuiUser = "stb_gui";

// The text of a selectable value as the value lists show it: kind 0 its language text,
// kind 1 its value text; other kinds are entries described elsewhere.
QString listText(int kind, const QVariant& value, const QVariant& itemText) {
    if (kind == 1) return value.toString();
    if (kind == 0) return itemText.isNull() ? QString() : itemText.toString();
    return QString();
}

}  // namespace

int KvQSTBDatabase::menuLanguage() const { return KvQSTBSystem::current().curMenuLanguage; }

int KvQSTBDatabase::getPropertyID(const QString& name) {
    KvQSTBStatementUse s(*this, St::PropertyId);
    s.bind(":wherePropName", name).run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toInt() : 0;
}

int KvQSTBDatabase::getPropertySelectedValueIdx(const QString& name) {
    KvQSTBStatementUse s(*this, St::UserPropertyValue);
    s.bind(":whereUserName", KvQSTBSystem::current().userName).bind(":wherePropName", name).run(Q_FUNC_INFO);
    return s.next() ? s.value(4).toInt() : 0;
}

QString KvQSTBDatabase::getPropertyText(const QString& name) {
    KvQSTBStatementUse s(*this, St::UserPropertyValue);
    s.bind(":whereUserName", KvQSTBSystem::current().userName).bind(":wherePropName", name).run(Q_FUNC_INFO);
    if (!s.next()) return QString();
    if (s.value(3).toBool()) return s.value(0).toString();
    return getPropertyValueItem(s.value(1).toInt(), s.value(4).toInt());
}

QString KvQSTBDatabase::getPropertyValue(const QString& name) {
    KvQSTBStatementUse s(*this, St::UserPropertyValue);
    s.bind(":whereUserName", kGuiUser).bind(":wherePropName", name).run(Q_FUNC_INFO);
    if (!s.next()) return QString();
    return s.value(3).toBool() ? s.value(0).toString() : QString::number(s.value(4).toInt());
}

QString KvQSTBDatabase::getPropertyValueItem(int propId, int index) {
    KvQSTBStatementUse s(*this, St::PropertyValueItem);
    s.bind(":onLangCode", menuLanguage()).bind(":wherePropId", propId).bind(":wherePropIdx", index).run(Q_FUNC_INFO);
    if (!s.next()) return QString();
    const int kind = s.value(0).toInt();
    if (kind == 1 || kind == 2) return s.value(1).toString();
    return kind == 0 ? listText(0, {}, s.value(2)) : QString();
}

// Value lists put ";" between every two rows, also after an empty first text, so that
// entry i of the list is always the value of index i + 1.
QString KvQSTBDatabase::getPropertyValueList(int propId) {
    KvQSTBStatementUse s(*this, St::PropertyValuesById);
    s.bind(":onLangCode", menuLanguage()).bind(":wherePropId", propId).run(Q_FUNC_INFO);
    QStringList parts;
    while (s.next()) parts << KvQGUIValueText::cell(listText(s.value(0).toInt(), s.value(1), s.value(2)));
    return parts.join(';');
}

QString KvQSTBDatabase::getPropertyValueList(const QString& name) {
    int kind = 0;
    return valueListByName(name, false, kind);
}

QString KvQSTBDatabase::getMenuPropertyValueList(const QString& name, int& inputKind) {
    return valueListByName(name, true, inputKind);
}

QString KvQSTBDatabase::valueListByName(const QString& name, bool forMenu, int& inputKind) {
    KvQSTBStatementUse s(*this, St::PropertyValuesByName);
    s.bind(":onLangCode", menuLanguage()).bind(":wherePropName", name).run(Q_FUNC_INFO);
    inputKind = 0;
    QStringList parts;
    while (s.next()) {
        const int kind = s.value(0).toInt();
        if (forMenu && (kind == 2 || kind == 3)) {
            parts << s.value(3).toString();
            inputKind = kind == 3 ? 2 : 1;
        } else {
            parts << KvQGUIValueText::cell(listText(kind, s.value(1), s.value(2)));
        }
    }
    return parts.join(';');
}

void KvQSTBDatabase::setPropertyValue(int propId, int index, const QString& value) {
    // The parental PIN never reaches the database in the clear, whoever writes it.
    const bool pin = value.size() > 0 && !KvQSTBPin::isHash(value) && propId == getPropertyID("parentCtrPwd");
    QString text = value;
    if (pin && !KvQSTBPin::storedFormOf(value, text)) {
        // Storing the no-PIN state instead would open the parental lock.
        qCritical("parental PIN: the new PIN cannot be hashed; the stored PIN is kept");
        return;
    }
    KvQSTBStatementUse s(*this, St::SetPropertyValue);
    // A null text would bind SQL NULL, which the column refuses: the empty text is meant.
    s.bind(":setPropCValue", text.isNull() ? QStringLiteral("") : text)
        .bind(":setPropIndex", index)
        .bind(":wherePropId", propId)
        .bind(":whereUserId", KvQSTBSystem::current().userId)
        .run(Q_FUNC_INFO);
}

void KvQSTBDatabase::setPropertyValueList(int propId, const QString& values) {
    setPropertyValueList(propId, values.split(';'));
}

void KvQSTBDatabase::setPropertyValueList(int propId, const QStringList& values) {
    // All values land together, or none: a half-written list would shift the indexes.
    inConfTransaction([&] {
        KvQSTBStatementUse s(*this, St::SetPropertyValueItem);
        int index = 1;
        for (const QString& part : values) {
            s.bind(":valuePropId", propId).bind(":valueIndex", index++).bind(":valueString", part);
            if (!s.run(Q_FUNC_INFO)) return false;
        }
        return true;
    });
}

void KvQSTBDatabase::clearPropertyValueList(int propId) {
    KvQSTBStatementUse s(*this, St::ClearPropertyValues);
    s.bind(":wherePropId", propId).run(Q_FUNC_INFO);
}

int KvQSTBDatabase::getUserNameId(const QString& name) {
    KvQSTBSystem& sys = KvQSTBSystem::current();
    if (name == sys.userName) return sys.userId;
    KvQSTBStatementUse s(*this, St::UserByName);
    s.bind(":whereUserName", name).run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toInt() : KvQSTBSystem::DEF_USER_ID;
}

int KvQSTBDatabase::getUserMaxChannel(const QString& name) {
    const int user = getUserNameId(name);
    KvQSTBStatementUse s(*this, St::UserMaxChannel);
    s.bind(":whereUserId", user).run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toInt() : 1;
}

QString KvQSTBDatabase::getCurrentUserName() {
    KvQSTBSystem& sys = KvQSTBSystem::current();
    sys.flushUserChannel();  // a held channel belongs to the user it was chosen by
    QString name = KvQSTBSystem::DEF_USERNAME;
    {
        KvQSTBStatementUse s(*this, St::UserPropertyValue);
        s.bind(":whereUserName", kGuiUser).bind(":wherePropName", "userCurrentName").run(Q_FUNC_INFO);
        if (s.next()) {
            name = s.value(0).toString();
            sys.userNamePropId = s.value(1).toInt();
            sys.guiUserId = s.value(2).toInt();
        }
    }
    sys.userId = getUserNameId(name);
    sys.userName = name;
    sys.userMaxChannel = getUserMaxChannel(name);
    sys.defaultUserMaxChannel = getUserMaxChannel(KvQSTBSystem::DEF_USERNAME);
    return name;
}

void KvQSTBDatabase::setCurrentUserName(const QString& name) {
    KvQSTBSystem& sys = KvQSTBSystem::current();
    sys.flushUserChannel();  // a held channel belongs to the user it was chosen by
    // Looked up before the id changes: while the name is not yet current, "default"
    // would otherwise resolve to the new user's id.
    const int defaultMax = getUserMaxChannel(KvQSTBSystem::DEF_USERNAME);
    {
        KvQSTBStatementUse s(*this, St::SetPropertyText);
        s.bind(":setUserName", name)
            .bind(":wherePropId", sys.userNamePropId)
            .bind(":whereUserId", sys.guiUserId)
            .run(Q_FUNC_INFO);
    }
    sys.userId = getUserNameId(name);
    sys.userMaxChannel = getUserMaxChannel(name);
    sys.defaultUserMaxChannel = defaultMax;
}

int KvQSTBDatabase::getInDBUserChannelNo() {
    KvQSTBSystem& sys = KvQSTBSystem::current();
    int number = KvQSTBSystem::DEF_USERCHANNEL;
    {
        KvQSTBStatementUse s(*this, St::UserPropertyValue);
        s.bind(":whereUserName", sys.userName).bind(":wherePropName", "userChannelNo").run(Q_FUNC_INFO);
        if (s.next()) {
            const int stored = s.value(0).toInt();
            if (stored <= sys.userMaxChannel) number = stored;
        }
    }
    KvQSTBTunerStateAccess* tuner = KvQSTBTunerStateAccess::current;
    if (!tuner) return number;
    tuner->setUserChannelNo(number);
    return tuner->userChannelNo();
}
