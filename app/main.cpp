// Entry point: the command line, the application object, the main window,
// then the key-read progress window, and the message loop.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QStringList>

#include <cstring>

#include "ui/application.h"
#include "ui/formtm.h"
#include "ui/mainform.h"

namespace {

// The name the desktop entry, the icon and the metainfo are installed under.
constexpr const char* kDesktopId = "ru.taviron.zorbin";

void Describe(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QStringLiteral("Configures Zorbin interface converters attached through a CP210x or CH340 USB-serial bridge:\n"
                     "conversion modes and line options, TM keys, the baud-rate table, settings files, restarts\n"
                     "and firmware updates. The window takes no arguments of its own besides Qt's.\n"
                     "\n"
                     "Environment:\n"
                     "  ZORBIN_VIRTUAL_PORTS  colon-separated paths of virtual ports (zorbin-sim links),\n"
                     "                        listed as CH340 converters beside the real ones\n"
                     "  ZORBIN_TRACE          file that receives the frame trace: requests and replies as hex\n"
                     "                        with a time stamp, retries, timeouts and broken replies"));
  parser.addHelpOption();
  parser.addVersionOption();
}

// --help and --version are answered without a window, so that they work on a
// terminal without a display, where creating the window would abort.
bool AsksForText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) return false;
    for (const char* option : {"-h", "--help", "--help-all", "-?", "-v", "--version"}) {
      if (std::strcmp(a, option) == 0) return true;
    }
  }
  return false;
}

void AnswerText(int argc, char** argv) {
  QCoreApplication core(argc, argv);
  QCommandLineParser parser;
  Describe(parser);
  // Other arguments are not judged here: `zorbin -style fusion --version`
  // still prints the version.
  parser.parse(core.arguments());
  if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
  parser.showHelp(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationVersion(QStringLiteral(ZORBIN_VERSION));
  if (AsksForText(argc, argv)) {
    QCoreApplication::setApplicationName(QStringLiteral("zorbin"));
    AnswerText(argc, argv);  // exits
  }

  zorbin_ui::ZorbinApplication app(argc, argv);
  {
    // Qt has removed its own options by now; anything left is a mistake.
    QCommandLineParser parser;
    Describe(parser);
    parser.process(app);
  }
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
  QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(kDesktopId)));

  auto* form1 = new TForm1;
  form1->setAttribute(Qt::WA_DeleteOnClose);
  form1->setWindowTitle(form1->windowTitle() + QLatin1Char(' ') + QCoreApplication::applicationVersion());
  new TForm2(form1);  // owned by the main window
  form1->show();
  return app.exec();
}
