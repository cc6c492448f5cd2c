// The component model: persistent objects and owned, named components that
// tell each other when they go away.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "rtl/object.h"
#include "rtl/set.h"

class TPersistent : public TObject {
public:
    // Copies Source into this object. The default asks Source to do it
    // (AssignTo); when neither side knows how, throws EConvertError.
    virtual void Assign(TPersistent* Source);

protected:
    virtual void AssignTo(TPersistent* Dest);
};

enum TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateFlag>;

enum TOperation { opInsert, opRemove };

// A component belongs to its owner, which frees it. Destroy a component with
// Free() (or through its owner): Free marks it csDestroying before the most
// derived destructor runs, as subclasses may test that state while tearing down.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    // Marks the component csDestroying, then deletes it. Safe on nullptr.
    void Free();

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    // Throws EComponentError when a sibling of the same owner already has the name
    // (compared without regard to ASCII letter case).
    virtual void SetName(const std::string& NewName);

    // A number for the program's own use; the layer never looks at it.
    int Tag() const { return tag_; }
    void SetTag(int Value) { tag_ = Value; }

    const TComponentState& ComponentState() const { return state_; }
    // Design mode for this component and everything it owns.
    void SetDesigning(bool Value, bool SetChildren = true);
    // Used by form readers: csLoading from the start of reading until Loaded().
    void SetLoading(bool Value);

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int i) const { return components_.at(static_cast<std::size_t>(i)); }
    // The owned component with the given name (ASCII case ignored), or nullptr.
    TComponent* FindComponent(const std::string& AName) const;

    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    // Asks to be told (Notification with opRemove) when AComponent is destroyed.
    // The request is mutual, as in the component library: either side's
    // destruction tells the other.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Called by form readers after all properties of the whole form are read.
    virtual void Loaded();

    // Frees every owned component, the last inserted first.
    void DestroyComponents();

    // Whether T leaves Notification as TComponent has it (no class from
    // TComponent down to T overrides it where TComponent may see).
    template <class T>
    static constexpr bool KeepsPlainNotification() {
        return requires {
            requires std::is_same_v<decltype(&T::Notification),
                                    void (TComponent::*)(TComponent*, TOperation)>;
        };
    }
    // For class registries, once a component is fully made: its class keeps
    // the plain Notification (KeepsPlainNotification), so its owner may skip
    // it while it has nothing to be told about (no free-notification links,
    // no owned component that listens). What anyone is told stays the same.
    void MarkPlainNotification();

protected:
    // AComponent was inserted into or removed from this component's owner tree,
    // or is being destroyed after FreeNotification. The default forwards the
    // notice to every owned component. Overrides must call the inherited one.
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Sets csDestroying on this component and everything it owns.
    void Destroying();

private:
    void NotifyAll(TComponent* AComponent, TOperation Operation);
    void RemoveNotification(TComponent* AComponent);
    // Index of the first of List whose serial is at least Serial.
    static std::size_t FirstFrom(const std::vector<TComponent*>& List, std::uint64_t Serial);
    // Whether a notification could change anything here.
    bool Listens() const { return !plain_ || !freeNotifies_.empty() || !listeners_.empty(); }
    // Puts this component into its owner's listeners or takes it out, as
    // Listens() says, and the owner in turn.
    void UpdateListening();

    TComponent* owner_ = nullptr;
    // The place in the owner's list: rises with every insertion, so the list
    // is always in the order of these numbers.
    std::uint64_t serial_ = 0;
    std::uint64_t nextSerial_ = 1;
    std::string name_;
    int tag_ = 0;
    TComponentState state_;
    std::vector<TComponent*> components_;
    // The owned components that Listens(), in list order: those told.
    std::vector<TComponent*> listeners_;
    bool plain_ = false;
    // The owned components by name in lower case (the unnamed are not in it).
    std::unordered_map<std::string, TComponent*> names_;
    std::vector<TComponent*> freeNotifies_;
};
