// Info-text lookup over "\key\value\key\value" texts.
#include "codec/info.hpp"

#include "core/ascii.hpp"

namespace varrow {

namespace {

// The info text without its first character, as if closed by one more backslash; fields are
// taken off its front one at a time. Nothing is copied.
class info_fields {
  public:
    explicit info_fields(std::string_view info) : rest_(info.substr(1)) {}

    bool empty() const { return rest_.empty() && closed_; }

    // The text before the next backslash, taken off together with that backslash.
    std::string_view take() {
        const size_t cut = rest_.find('\\');
        if (cut == std::string_view::npos) {
            const std::string_view field = rest_;
            rest_ = {};
            closed_ = true;  // the closing backslash goes with the last field
            return field;
        }
        const std::string_view field = rest_.substr(0, cut);
        rest_.remove_prefix(cut + 1);
        return field;
    }

  private:
    std::string_view rest_;
    bool closed_ = false;
};

}  // namespace

void info_value(std::string_view info, std::string_view key, std::string& result) {
    if (info.empty()) return;
    info_fields fields(info);
    while (!fields.empty()) {
        const std::string_view name = fields.take();
        const std::string_view value = fields.empty() ? std::string_view{} : fields.take();
        if (equal_ignoring_case(name, key)) {
            result.assign(value);
            return;
        }
    }
}

}  // namespace varrow
