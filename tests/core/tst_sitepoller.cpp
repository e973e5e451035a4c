#include <QtTest>
class TestSitePoller : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestSitePoller)
#include "tst_sitepoller.moc"
