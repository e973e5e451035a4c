// The update server's list file: every name it gives is either rejected or fetched into the data
// folder under exactly that name, and never leaves the folder.

#include "fuzzinput.h"

#include "core/update/downloadplan.h"

#include <QUrl>

namespace {
const QString Host = QStringLiteral("127.0.0.1");
const QString Password = QStringLiteral("Pw-7f3e9a");
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Fuzz::Input input(data, size);
    const QString user = input.text();
    const QStringList local = input.texts(4);
    const QStringList names = Download::listNames(input.rest());

    const Download::Plan plan = Download::plan(names, local);
    FUZZ_CHECK(plan.missing.size() + plan.rejected.size() <= names.size());
    for (const QString& name : names) {
        Download::quotedName(name);
        if (!Download::isPlainFileName(name))
            continue;
        FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
                   name != QLatin1String(".."));
        const QUrl url = Download::requestUrl(Host, 21, user, Password, name);
        FUZZ_CHECK(Download::urlProblem(url).isEmpty());
        FUZZ_CHECK(Download::outputName(url) == name);
        if (!name.contains(Password) && !user.contains(Password))
            FUZZ_CHECK(!Download::safeUrlText(url).contains(Password));
    }
    const QUrl list = Download::requestUrl(Host, 21, user, Password);
    FUZZ_CHECK(Download::outputName(list) == Download::ListFileName);
    return 0;
}
