// Entry point: the application object, the main window, then the key-read
// progress window, and the message loop.
#include "ui/application.h"
#include "ui/formtm.h"
#include "ui/mainform.h"

int main(int argc, char** argv) {
  zorbin_ui::ZorbinApplication app(argc, argv);
  auto* form1 = new TForm1;
  form1->setAttribute(Qt::WA_DeleteOnClose);
  new TForm2(form1);  // owned by the main window
  form1->show();
  return app.exec();
}
