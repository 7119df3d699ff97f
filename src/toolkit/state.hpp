#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace toolkit {

// Managed state: at most one value per type, stored once and looked up by type for the life of the app.
class StateStore {
  public:
    // Stores the value unless one of its type is already held; reports whether it stored.
    template <class T> bool manage(T value) {
        std::lock_guard lock(m_mutex);
        auto [slot, inserted] = m_values.try_emplace(std::type_index(typeid(T)));
        if (inserted) {
            slot->second = std::make_shared<T>(std::move(value));
        }
        return inserted;
    }

    // The stored value of that type, or null when there is none.
    template <class T> T* try_get() {
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(std::type_index(typeid(T)));
        return found == m_values.end() ? nullptr : static_cast<T*>(found->second.get());
    }

  private:
    std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace toolkit
