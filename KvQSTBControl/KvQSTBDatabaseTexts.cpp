// Interface texts in the menu language, cached per item until the language changes, and
// the language items of ISO language codes.
#include <QThread>

#include "KvQSTBDatabase.h"
#include "KvQSTBStatementUse.h"

namespace St = KvQSTBStatements;

QString KvQSTBDatabase::getLangItemById(int item) {
    // The cache belongs to the GUI thread; another thread reads without it.
    const bool guiThread = QThread::currentThread() == thread();
    if (guiThread) {
        const auto it = langItems_.constFind(item);
        if (it != langItems_.constEnd() && !it->isEmpty()) return *it;
    }
    QString text;
    {
        KvQSTBStatementUse s(*this, St::LanguageItem);
        s.bind(":whereLangCode", menuLanguage()).bind(":whereItemId", item).run(Q_FUNC_INFO);
        while (s.next()) text = s.value(0).toString().replace(QLatin1String("\\n"), QLatin1String("\n"));
    }
    if (guiThread) langItems_.insert(item, text);
    return text;
}

void KvQSTBDatabase::invalidateLangItemsLUT() { langItems_.clear(); }

int KvQSTBDatabase::getItemIdForISOLangCode(const QString& code) {
    KvQSTBStatementUse s(*this, St::ItemIdOfIsoCode);
    // The codes are stored in lower case; some broadcasters send capitals.
    s.bind(":whereIsoCode", code.simplified().toLower()).run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toInt() : 0;
}
