#pragma once
// The dialog service: native message and file dialogs for the page. Registered with its defaults; its page commands arrive with the capability grants.

#include "framework/app.hpp"

namespace tarn {

class DialogService : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
};

}  // namespace tarn
