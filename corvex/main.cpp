// corvex: the local bridge between a recorder's web page and its video.
#include "bridge/corvex_app.h"

int main() {
  CCorvexApp app;
  return app.InitInstance();
}
