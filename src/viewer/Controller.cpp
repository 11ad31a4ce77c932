#include "viewer/Controller.h"

namespace uic {

Controller* Controller::GetInstance() {
  static Controller* instance = new Controller();
  return instance;
}

}  // namespace uic
