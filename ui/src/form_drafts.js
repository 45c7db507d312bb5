// What a person typed into a form and has not saved or cancelled yet, kept by the model that keeps the form open:
// showing another tab takes the form out of the page, and it comes back with every field as it was left. Every
// named field is kept (a text, a choice, a switch) except the secret ones (a password field, or one marked
// "data-secret"), which never outlive their call in the page.
//
// A form keeps its fields with formProps(key) spread on its element; the model forgets them (forget, clear) when
// the form is saved, cancelled or opened anew.

// Whether a field holds a secret that the page never keeps.
export function isSecret(field) {
  return field.type === 'password' || (typeof field.hasAttribute === 'function' && field.hasAttribute('data-secret'));
}

export class FormDrafts {
  constructor() {
    this.forms = new Map();       // form key -> {field name -> its value (a switch: whether it is on)}
    this.restorers = new Map();   // form key -> the form's ref, one function per key (called only as it mounts)
  }

  // The kept values of a form ({} when nothing was typed).
  values(key) {
    return { ...(this.forms.get(key) || {}) };
  }

  // Keeps a value of a form's field by its name (a controlled form calls it itself).
  set(key, name, value) {
    if (typeof name !== 'string' || name === '') return;
    const values = this.forms.get(key) || {};
    values[name] = value;
    this.forms.set(key, values);
  }

  // Keeps the field's value as the person changed it; a secret or unnamed field is left out.
  keep(key, field) {
    if (!field || !field.name || isSecret(field)) return;
    if (field.type === 'checkbox') this.set(key, field.name, field.checked === true);
    else if (field.type === 'radio') { if (field.checked) this.set(key, field.name, field.value); }
    else if (typeof field.value === 'string') this.set(key, field.name, field.value);
  }

  forget(key) {
    this.forms.delete(key);
  }

  clear() {
    this.forms.clear();
  }

  // The props of a <form> whose fields are kept under `key`: each change is kept, and a form drawn again (after a
  // look at another tab) gets the kept values back into its fields.
  formProps(key) {
    let restore = this.restorers.get(key);
    if (!restore) {
      restore = (form) => {
        const values = form ? this.forms.get(key) : null;
        if (!values) return;
        for (const field of form.elements) {
          if (!field.name || !(field.name in values) || isSecret(field)) continue;
          const value = values[field.name];
          if (field.type === 'checkbox') field.checked = value === true;
          else if (field.type === 'radio') field.checked = field.value === value;
          else field.value = value;
        }
      };
      this.restorers.set(key, restore);
    }
    const keep = (e) => this.keep(key, e.target);
    return { onInput: keep, onChange: keep, ref: restore };
  }
}
