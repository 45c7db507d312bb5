// The collision offered to the user: the item as the service holds it (empty when the service no longer has
// it), the item as this client holds it (both serialised Item_Data), and the two decisions to choose from.
#pragma once

#include <string>

#include "velmcloud_sync_client_lib/src/lib/interfaces.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"

namespace com::velmora::sync {

class Collision;

class IConst_Collision {
public:
    virtual void release() = 0;
    // Both texts and both options equal.
    virtual bool equals(const Collision& other) const = 0;
    virtual ~IConst_Collision() = default;
    virtual void set(const interfaces::IConst_String& remote_item, const interfaces::IConst_String& local_item,
                     int first_option, unsigned second_option) = 0;
    virtual void get_remote_item(interfaces::IString& out) const = 0;
    virtual void get_local_item(interfaces::IString& out) const = 0;
    virtual void get_options(int* first, unsigned* second) const = 0;
    // A new independent copy, owned by the caller.
    virtual Collision* clone() const = 0;
};

class Collision final : public IConst_Collision {
public:
    Collision() = default;
    Collision(std::string remote_item, std::string local_item, Collision_Options first, Collision_Options second)
        : m_remote_item(std::move(remote_item)),
          m_local_item(std::move(local_item)),
          m_first_option(static_cast<int>(first)),
          m_second_option(static_cast<unsigned>(second))
    {
    }

    void release() override { delete this; }
    bool equals(const Collision& other) const override
    {
        return m_remote_item == other.m_remote_item && m_local_item == other.m_local_item &&
               m_first_option == other.m_first_option && m_second_option == other.m_second_option;
    }
    void set(const interfaces::IConst_String& remote_item, const interfaces::IConst_String& local_item,
             int first_option, unsigned second_option) override
    {
        m_remote_item.assign(remote_item.data(), remote_item.size());
        m_local_item.assign(local_item.data(), local_item.size());
        m_first_option = first_option;
        m_second_option = second_option;
    }
    void get_remote_item(interfaces::IString& out) const override
    {
        out.assign(m_remote_item.data(), m_remote_item.size());
    }
    void get_local_item(interfaces::IString& out) const override
    {
        out.assign(m_local_item.data(), m_local_item.size());
    }
    void get_options(int* first, unsigned* second) const override
    {
        if (first != nullptr)
            *first = m_first_option;
        if (second != nullptr)
            *second = m_second_option;
    }
    Collision* clone() const override { return new Collision(*this); }

    const std::string& remote_item() const { return m_remote_item; }
    const std::string& local_item() const { return m_local_item; }

private:
    std::string m_remote_item;
    std::string m_local_item;
    int m_first_option = 0;
    unsigned m_second_option = 0;
};

}  // namespace com::velmora::sync
