/*
 * Holds decoded images and their memory budget behind one mutex. A decoder reserves bytes first
 * and then passes the image to keep. Closing gives back image_bytes of the image's size, so the
 * reservation must have been that same amount. When keep refuses, the bytes stay taken and the
 * caller has to release them.
 */
#include "framework/page_images.hpp"

namespace tarn {

bool PageImages::reserve(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  return memory_.take(bytes);
}

void PageImages::release(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  memory_.give_back(bytes);
}

Result<std::uint64_t> PageImages::keep(Image image) {
  std::lock_guard lock(mutex_);
  if (images_.size() >= kMaxImages) return Error{"too many images"};
  const auto rid = ids_.next();
  images_.emplace(rid, std::move(image));
  return rid;
}

bool PageImages::close(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  const auto found = images_.find(rid);
  if (found == images_.end()) return false;
  memory_.give_back(image_bytes(found->second.size));
  images_.erase(found);
  return true;
}

std::optional<Size> PageImages::size_of(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  const auto found = images_.find(rid);
  if (found == images_.end()) return std::nullopt;
  return found->second.size;
}

std::optional<Image> PageImages::copy_of(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  const auto found = images_.find(rid);
  if (found == images_.end()) return std::nullopt;
  return found->second;
}

bool PageImages::read(std::uint64_t rid, const std::function<void(const Image&)>& read) const {
  std::lock_guard lock(mutex_);
  const auto found = images_.find(rid);
  if (found == images_.end()) return false;
  // Runs with the mutex held, which is not recursive: `read` must not call back into this object.
  read(found->second);
  return true;
}

}  // namespace tarn
