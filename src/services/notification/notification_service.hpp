#pragma once
// The notification service: desktop notifications for the page. Registered with its defaults; its page commands arrive with the capability grants.

#include "framework/app.hpp"

namespace tarn {

class NotificationService : public Service {
 public:
  std::string_view name() const override { return "notification"; }
};

}  // namespace tarn
