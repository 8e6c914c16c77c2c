#include <QObject>

// A platform plugin that is installed and found but cannot be loaded: its metadata names the
// platform "brokenplatform", but the object it gives the toolkit is no platform integration
// plugin, so the toolkit's loader finds it and then has nothing to start.
class BrokenPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "brokenplatform.json")
};

#include "brokenplatform.moc"
