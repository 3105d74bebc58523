#pragma once
// The images pages made (the image commands), by resource id, and the memory they take with the
// images being decoded (ImageBudget). Any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/backend.hpp"
#include "framework/image_budget.hpp"
#include "framework/result.hpp"

namespace tarn {

inline constexpr std::size_t kMaxImages = 256;

// Resource ids for what pages make (images, menus, tray items): never reused in one run.
class ResourceIds {
 public:
  std::uint64_t next() { return next_++; }

 private:
  std::atomic<std::uint64_t> next_{1};
};

class PageImages {
 public:
  explicit PageImages(ResourceIds& ids) : ids_(ids) {}

  // Takes `bytes` of the budget for an image being decoded; false when they do not fit.
  bool reserve(std::uint64_t bytes);
  void release(std::uint64_t bytes);
  // Keeps an image whose memory is reserved, under a new resource id; its memory stays taken
  // until it is closed. An error, and nothing kept, when too many images are kept.
  Result<std::uint64_t> keep(Image image);
  // Closes an image and gives its memory back; false when `rid` is no image.
  bool close(std::uint64_t rid);

  std::optional<Size> size_of(std::uint64_t rid) const;
  std::optional<Image> copy_of(std::uint64_t rid) const;
  // Lets `read` see the image under the lock (no copy); false when `rid` is no image.
  bool read(std::uint64_t rid, const std::function<void(const Image&)>& read) const;

 private:
  ResourceIds& ids_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Image> images_;
  ImageBudget memory_;
};

}  // namespace tarn
